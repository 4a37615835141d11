#include "base/read_file.hpp"

#include "base/process.hpp"
#include "base/unique_handle.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::files {

namespace {

std::unexpected<Error> system_failure(int err) {
    return std::unexpected(Error{process::os_error_text(err), err});
}

std::unexpected<Error> too_large() {
    return std::unexpected(Error{process::os_error_text(EFBIG), EFBIG});
}

} // namespace

Result<std::string> read_regular_file(const std::string& path, const ReadOptions& options) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (options.final_link == FinalLink::Refuse)
        flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd)
        return system_failure(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return system_failure(errno);
    if (S_ISDIR(st.st_mode))
        return system_failure(EISDIR);
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Error{"Not a regular file", 0});
    if (static_cast<uint64_t>(st.st_size) > options.limit)
        return too_large();
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    // One byte past the limit is enough to know the file outgrew it.
    size_t cap = options.limit == SIZE_MAX ? SIZE_MAX : options.limit + 1;
    char buffer[65536];
    while (out.size() < cap) {
        size_t want = std::min(sizeof buffer, cap - out.size());
        ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return system_failure(errno);
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    if (out.size() > options.limit)
        return too_large();
    return out;
}

} // namespace base::files
