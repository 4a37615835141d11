/*
 * Reads a file into one string, bounded by a limit. read_regular_file opens the path and checks
 * the open descriptor, then hands its size to read_to_end, which calls fill for each stretch of
 * the buffer. Failures come back as errors carrying an errno, allocation failures included.
 */
#include "base/read_file.hpp"

#include "base/process.hpp"
#include "base/unique_handle.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <stdexcept>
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

// When the result is short of `size`, `filling` tells why; a buffer that fills up leaves both its
// fields untouched, even if the file ends exactly there.
size_t fill(int fd, char* data, size_t filled, size_t size, Filling& filling, ReadAt at) {
    while (filled < size) {
        ssize_t n = at == ReadAt::current
                        ? ::read(fd, data + filled, size - filled)
                        : ::pread(fd, data + filled, size - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            filling.err = errno;
            break;
        }
        if (n == 0) {
            filling.at_end = true;
            break;
        }
        filled += static_cast<size_t>(n);
    }
    return filled;
}

Result<std::string> read_to_end(int fd, const ReadToEnd& options) {
    // One byte past the limit is enough to know the file outgrew it; one past the expected size
    // sees the end without a second buffer.
    const size_t cap = options.limit == SIZE_MAX ? SIZE_MAX : options.limit + 1;
    // With 100 bytes expected, 101 are asked for: the spare byte lets the read that returns 0
    // happen in the first pass.
    size_t want = options.expected < cap ? static_cast<size_t>(options.expected) + 1 : cap;
    std::string out;
    try {
        // Room that would overflow the sum is left out.
        out.reserve(options.room < SIZE_MAX - want ? want + options.room : want);
        for (;;) {
            Filling filling;
            const size_t kept = out.size();
            // The first `kept` bytes survive the resize, and the count fill returns becomes the
            // string's length, so unfilled bytes never show.
            out.resize_and_overwrite(
                want, [&](char* data, size_t size) { return fill(fd, data, kept, size, filling); });
            if (filling.err != 0)
                return system_failure(filling.err);
            if (filling.at_end || out.size() >= cap)
                break;
            // The file grew while it was read.
            want = want > cap / 2 ? cap : want * 2;
        }
    } catch (const std::length_error&) {
        return system_failure(ENOMEM);
    } catch (const std::bad_alloc&) {
        return system_failure(ENOMEM);
    }
    // With a limit of 10 the loop stops at 11 bytes, which lands here.
    if (out.size() > options.limit)
        return too_large();
    return out;
}

Result<std::string> read_regular_file(const std::string& path, const ReadOptions& options) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    // Only the last path component is covered; links in parent folders are still followed.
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
    // Refuses early, before any buffer is allocated; read_to_end still catches later growth.
    if (static_cast<uint64_t>(st.st_size) > options.limit)
        return too_large();
    return read_to_end(fd.get(), {.expected = static_cast<uint64_t>(st.st_size), .limit = options.limit});
}

} // namespace base::files
