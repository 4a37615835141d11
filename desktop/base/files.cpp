#include "base/files.hpp"

#include "base/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::files {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

// The system's own text for the failure, without the path: callers say which file it was when
// their message wants it.
std::unexpected<Error> system_error(int err = errno) {
    if (err == 0)
        err = EIO; // a write that stored nothing without saying why
    return std::unexpected(Error{std::strerror(err), err});
}

} // namespace

Result<void> replace_file(const std::string& path, std::string_view data, const ReplaceOptions& options) {
    std::string temporary = path + options.temporary_suffix;
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return system_error();
    UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!fd)
        return system_error();
    auto abandon = [&] {
        int err = errno;
        fd.reset();
        ::unlink(temporary.c_str());
        return system_error(err);
    };
    // The mode given at open is filtered by the umask; set it exactly.
    if (!options.apply_umask && ::fchmod(fd.get(), options.mode) != 0)
        return abandon();
    errno = 0;
    if (!write_all(fd.get(), data))
        return abandon();
    if (::fsync(fd.get()) != 0)
        return abandon();
    if (::close(fd.release()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        return system_error(err);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        return system_error(err);
    }
    return {};
}

Result<std::string> read_regular_file(const std::string& path, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return std::unexpected(Error::from_errno("Could not open " + path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(Error::from_errno("Could not inspect " + path));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Error{path + " is not a regular file", EINVAL});
    if (static_cast<uint64_t>(st.st_size) > limit)
        return std::unexpected(Error{path + " is too large", EFBIG});
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(Error::from_errno("Could not read " + path));
        if (n == 0)
            return out;
        if (out.size() + static_cast<size_t>(n) > limit)
            return std::unexpected(Error{path + " is too large", EFBIG});
        out.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace base::files
