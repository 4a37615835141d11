#include "files/fs/handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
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
    // Non-blocking for the open: a FIFO without a writer must not hold the worker. A regular file
    // is then read and written blocking; anything else stays non-blocking (see OpenFile).
    auto fd = open_no_links(canonical, *flags | O_NONBLOCK, static_cast<mode_t>(options.mode.value_or(0666)));
    if (!fd)
        return std::unexpected(failure("open file", path, fd.error().sys_errno ? fd.error().sys_errno : EIO));
    return FileHandle(std::move(*fd), path);
}

FileHandle::FileHandle(base::UniqueFd fd, std::filesystem::path path)
    : m_file(std::make_shared<OpenFile>(std::move(fd), std::move(path))) {}

FileHandle::~FileHandle() {
    if (m_file)
        m_file->close_waits();
}

OpenFile::OpenFile(base::UniqueFd fd, std::filesystem::path path)
    : m_fd(std::move(fd)), m_path(std::move(path)) {
    struct stat st;
    const int status = ::fcntl(m_fd.get(), F_GETFL);
    const bool plain =
        ::fstat(m_fd.get(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode));
    if (plain || status < 0) {
        if (status >= 0 && (status & O_NONBLOCK))
            (void)::fcntl(m_fd.get(), F_SETFL, status & ~O_NONBLOCK);
        return;
    }
    if (!(status & O_NONBLOCK))
        (void)::fcntl(m_fd.get(), F_SETFL, status | O_NONBLOCK);
    m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void OpenFile::close_waits() {
    if (m_wake) {
        const uint64_t one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
    }
}

bool OpenFile::wait_for(short events) {
    for (;;) {
        pollfd fds[2] = {{m_fd.get(), events, 0}, {m_wake.get(), POLLIN, 0}};
        const int n = ::poll(fds, m_wake ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (m_wake && fds[1].revents))
            return false;
        if (fds[0].revents)
            return true;
    }
}

base::Result<std::string> OpenFile::read(uint64_t len) {
    const size_t want = static_cast<size_t>(std::min(len, MAX_PIECE));
    std::string data;
    ssize_t got = 0;
    int err = 0;
    // GCC 12's library may hand the operation more room than asked for (its new capacity), so
    // the read is bounded by `want` itself: a read never returns more than the caller asked.
    data.resize_and_overwrite(want, [&](char* buffer, size_t) {
        for (;;) {
            got = ::read(m_fd.get(), buffer, want);
            if (got >= 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && want > 0 && wait_for(POLLIN))
                continue;
            err = errno == EAGAIN ? EBADF : errno;
            break;
        }
        return got < 0 ? size_t(0) : static_cast<size_t>(got);
    });
    if (got < 0)
        return std::unexpected(failure("read file", m_path, err));
    return data;
}

base::Result<uint64_t> OpenFile::write(std::string_view data) {
    uint64_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(m_fd.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (wait_for(POLLOUT))
                continue;
            return std::unexpected(failure("write file", m_path, EBADF));
        }
        if (n < 0)
            return std::unexpected(failure("write file", m_path, errno));
        written += static_cast<uint64_t>(n);
    }
    return written;
}

base::Result<uint64_t> OpenFile::seek(int64_t offset, Whence whence) {
    const int how = whence == Whence::start ? SEEK_SET : whence == Whence::current ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(m_fd.get(), static_cast<off_t>(offset), how);
    if (at < 0)
        return std::unexpected(failure("seek in file", m_path, errno));
    return static_cast<uint64_t>(at);
}

base::Result<FileInfo> OpenFile::stat() const {
    struct stat st;
    if (::fstat(m_fd.get(), &st) != 0)
        return std::unexpected(failure("get information of", m_path, errno));
    return info_of(st);
}

} // namespace vantle::files::fs
