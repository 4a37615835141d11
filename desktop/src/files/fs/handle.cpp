#include "files/fs/handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::files::fs {

namespace {

// One read never takes more than this; the page asks again for the rest.
constexpr uint64_t MAX_PIECE = 64u << 20;

base::Error failure(std::string_view what, const Path& path, int err) {
    return base::Error{fmt::format("failed to {} {}: {}", what, path.string(), std::strerror(err)), err};
}

// The open(2) flags of `options`, or EINVAL for a combination that asks for no access or for
// creating or truncating without write access. Checked before the open: O_TRUNC on a read-only
// descriptor is left undefined by POSIX and does truncate on Linux.
std::optional<int> open_flags(const OpenOptions& o) {
    int flags;
    if (o.append)
        flags = (o.read ? O_RDWR : O_WRONLY) | O_APPEND;
    else if (o.write)
        flags = o.read ? O_RDWR : O_WRONLY;
    else if (o.read)
        flags = O_RDONLY;
    else
        return std::nullopt;
    const bool writes = o.write || o.append;
    if (!writes && (o.truncate || o.create || o.create_new))
        return std::nullopt;
    if (o.append && o.truncate && !o.create_new)
        return std::nullopt;
    if (o.create_new)
        flags |= O_CREAT | O_EXCL;
    else {
        if (o.create)
            flags |= O_CREAT;
        if (o.truncate)
            flags |= O_TRUNC;
    }
    return flags;
}

} // namespace

base::Result<FileHandle> open(const Scope& scope, const Path& path, const OpenOptions& options) {
    const Path canonical = TRY(checked_path(scope, path));
    const auto flags = open_flags(options);
    if (!flags)
        return std::unexpected(failure("open file", path, EINVAL));
    // Non-blocking for the open only: a FIFO without a writer must not hold the worker. Reads
    // and writes block as on any file.
    auto fd = open_no_links(canonical, *flags | O_NONBLOCK, static_cast<mode_t>(options.mode.value_or(0666)));
    if (!fd)
        return std::unexpected(failure("open file", path, fd.error().sys_errno ? fd.error().sys_errno : EIO));
    const int status = ::fcntl(fd->get(), F_GETFL);
    if (status < 0 || ::fcntl(fd->get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(failure("open file", path, errno));
    return FileHandle(std::move(*fd), path);
}

base::Result<std::string> FileHandle::read(uint64_t len) {
    const size_t want = static_cast<size_t>(std::min(len, MAX_PIECE));
    std::string data;
    ssize_t got = 0;
    // GCC 12's library may hand the operation more room than asked for (its new capacity), so
    // the read is bounded by `want` itself: a read never returns more than the caller asked.
    data.resize_and_overwrite(want, [&](char* buffer, size_t) {
        do {
            got = ::read(m_fd.get(), buffer, want);
        } while (got < 0 && errno == EINTR);
        return got < 0 ? size_t(0) : static_cast<size_t>(got);
    });
    if (got < 0)
        return std::unexpected(failure("read file", m_path, errno));
    return data;
}

base::Result<uint64_t> FileHandle::write(std::string_view data) {
    uint64_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(m_fd.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(failure("write file", m_path, errno));
        written += static_cast<uint64_t>(n);
    }
    return written;
}

base::Result<uint64_t> FileHandle::seek(int64_t offset, Whence whence) {
    const int how = whence == Whence::start ? SEEK_SET : whence == Whence::current ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(m_fd.get(), static_cast<off_t>(offset), how);
    if (at < 0)
        return std::unexpected(failure("seek in file", m_path, errno));
    return static_cast<uint64_t>(at);
}

base::Result<FileInfo> FileHandle::stat() const {
    struct stat st;
    if (::fstat(m_fd.get(), &st) != 0)
        return std::unexpected(failure("get information of", m_path, errno));
    return info_of(st);
}

} // namespace vantle::files::fs
