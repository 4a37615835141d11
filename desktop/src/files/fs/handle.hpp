#pragma once
// Open files that a page holds by id: opened once through the scope check, then read, written,
// moved in and asked about piece by piece. The descriptor is close-on-exec and is closed when
// the last share of the handle goes (the page closed the id or loaded again).
//
// A handle is used from the blocking pool, possibly by several calls at once; each operation is
// one system call on the shared descriptor, so the kernel orders them.

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "files/fs/operations.hpp"
#include "files/fs/target.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::files::fs {

// How to open: the access asked for and what to do about a missing or existing file. A file
// this call creates gets `mode` (0666 when absent), less the umask.
struct OpenOptions {
    bool read = true;
    bool write = false;
    bool append = false;
    bool truncate = false;
    bool create = false;
    bool create_new = false;
    std::optional<uint32_t> mode;
};

enum class Whence { start, current, end };

// The open descriptor of a handle. A pipe, socket or character device is kept non-blocking and
// waited on with poll beside a wake-up descriptor, so that a read or write that waits for the
// other end ends when the handle is closed; a regular file is read and written as usual.
class OpenFile {
  public:
    OpenFile(base::UniqueFd fd, std::filesystem::path path);

    // Up to `len` bytes from the current position; empty at the end. A large `len` is read in
    // a bounded piece, as any read may come back short.
    base::Result<std::string> read(uint64_t len);
    // Writes all of `data` at the current position (the end for an append handle); the count.
    base::Result<uint64_t> write(std::string_view data);
    // The new position from the start.
    base::Result<uint64_t> seek(int64_t offset, Whence whence);
    base::Result<FileInfo> stat() const;

    // Ends every wait on the descriptor, now and later: those calls fail with EBADF.
    void close_waits();

    int fd() const { return m_fd.get(); }

  private:
    // Waits until the descriptor is ready for `events` or the handle is closed (false).
    bool wait_for(short events);

    base::UniqueFd m_fd;
    base::UniqueFd m_wake;        // an eventfd, only for a descriptor that may wait
    std::filesystem::path m_path; // as the call named it, for failure texts
};

// What the page holds by id. Closing the id (or the page loading again) drops the table's share;
// when the last share of the handle goes, waits on its file end. A call that may wait keeps only
// `file()`, so that its own share does not hold the handle open.
class FileHandle {
  public:
    FileHandle(base::UniqueFd fd, std::filesystem::path path);
    FileHandle(FileHandle&&) = default;
    FileHandle& operator=(FileHandle&&) = delete;
    ~FileHandle();

    base::Result<std::string> read(uint64_t len) { return m_file->read(len); }
    base::Result<uint64_t> write(std::string_view data) { return m_file->write(data); }
    base::Result<uint64_t> seek(int64_t offset, Whence whence) { return m_file->seek(offset, whence); }
    base::Result<FileInfo> stat() const { return m_file->stat(); }

    std::shared_ptr<OpenFile> file() const { return m_file; }
    int fd() const { return m_file->fd(); }

  private:
    std::shared_ptr<OpenFile> m_file;
};

// Checks `path` against `scope`, refuses options that ask for nothing or for changes without
// write access before anything is opened, then opens the canonical path with links refused.
base::Result<FileHandle> open(const Scope& scope, const Path& path, const OpenOptions& options);

} // namespace vantle::files::fs
