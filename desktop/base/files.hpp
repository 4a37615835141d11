#pragma once
// File primitives that keep data safe: replacing a file through a fresh temporary beside it,
// reading files without following links or blocking on special files, and listing a folder.

#include "base/error.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace base::files {

struct ReplaceOptions {
    mode_t mode = 0644;
    // The temporary's name is the target's name followed by this suffix.
    std::string temporary_suffix = ".partial";
    // Leave `mode` filtered by the process's umask, as for any new file, instead of setting it exactly.
    bool apply_umask = false;
    // Create the temporary at exactly this path instead of the suffix name. It must not exist:
    // nothing there is removed, and an existing entry fails with EEXIST.
    std::string temporary_path;
    // Flush the folder after the rename too, so that the new name itself survives a crash.
    bool sync_folder = false;
};

// Whether a folder standing where the new file goes is removed so that the file can take its place.
enum class ClearFolder : bool { no, yes };

// A new file written beside a target and then renamed over it, so that a crash leaves the old file
// or the new one whole, never a mix: the one way files are replaced. A replacement dropped before
// `rename_over` succeeds is closed and its temporary removed. Failures carry the system's own text
// alone ("Is a directory") with its errno.
// Interrupted writes and flushes are retried; `close` never is (the descriptor is gone whatever it
// answers), and an interrupted close is no failure: whether the bytes reached the disk is what
// `sync` told.
class Replacement {
  public:
    struct Options {
        mode_t mode = 0644;
        // Leave `mode` filtered by the process's umask, as for any new file, instead of setting it
        // exactly.
        bool apply_umask = false;
        // An entry already at the temporary's path (left by a write cut short) is removed and the
        // temporary created again. Without it such an entry fails with EEXIST and stays.
        bool remove_stale = true;
    };

    // Creates `temporary` (O_CREAT|O_EXCL|O_NOFOLLOW, the mode given at open), never through a
    // link or over an existing file.
    static Result<Replacement> create(std::string temporary, const Options& options);
    // Takes over a temporary the caller created and wrote itself through `fd`.
    Replacement(UniqueFd fd, std::string temporary);
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&& other) noexcept;
    ~Replacement();

    int fd() const { return m_fd.get(); }
    const std::string& temporary() const { return m_temporary; }

    // Writes all of `data`, retrying interrupted and short writes.
    Result<void> write(std::string_view data);
    // Sets the temporary's mode exactly.
    Result<void> set_mode(mode_t mode);
    // Flushes the temporary's bytes to disk.
    Result<void> sync();
    // Closes the temporary and renames it over `target`; with ClearFolder::yes a folder found there
    // is removed and the rename tried again. The temporary is removed on failure, and the old file
    // stays as it was.
    Result<void> rename_over(const std::string& target, ClearFolder clear = ClearFolder::no);

  private:
    void abandon();

    UniqueFd m_fd;
    std::string m_temporary; // empty once renamed or removed
};

// Flushes `folder` itself to disk, so that names added to it or removed from it survive a crash.
Result<void> sync_folder(const std::string& folder);

// Writes `data` to a new temporary beside `path` (a Replacement), flushes it to disk and renames
// it over `path`. A stale temporary is removed first; the temporary is removed again on failure,
// and the old file stays as it was. The error's message is the system's own text alone ("Is a
// directory"), with its errno: a caller that wants the path in its message puts it there itself.
Result<void> replace_file(const std::string& path, std::string_view data, const ReplaceOptions& options = {});

// The second half of replace_file for a temporary the caller has written itself through `fd`
// (a large file is not held in memory): its mode set exactly to `options.mode`, flushed to disk,
// renamed over `path`, the folder flushed with `sync_folder`. The temporary is removed on every
// failure before the rename, and the old file stays as it was.
Result<void> replace_with_temporary(UniqueFd fd, const std::string& temporary, const std::string& path,
                                    const ReplaceOptions& options);

// Writes all of `data` to `fd`, retrying interrupted and short writes. False on failure, with
// errno telling why.
bool write_all(int fd, std::string_view data);

// Reads a whole regular file without following a final symbolic link and without blocking
// on a FIFO or device (O_NOFOLLOW|O_NONBLOCK, then fstat must say regular). Fails when the
// file is larger than `limit` bytes.
Result<std::string> read_regular_file(const std::string& path, size_t limit = SIZE_MAX);

enum class EntryKind { File, Folder, Link, Other };

struct FolderEntry {
    std::string name; // the name's own bytes, which need not be UTF-8
    EntryKind kind;   // of the entry itself: a link is a Link, never followed
    // With ListOptions::status only.
    uint64_t size = 0;
    timespec modified{};
};

struct ListOptions {
    // Look at every entry (fstatat, not following links) for its size and modification time.
    // Without it only entries whose kind the file system leaves unknown are looked at.
    bool status = false;
    // An entry that cannot be looked at is listed as EntryKind::Other instead of failing the
    // listing (or, when it was removed meanwhile, being left out).
    bool keep_unlooked = false;
};

// The entries of `folder` but "." and "..", in the order the file system gives them. An entry
// removed while the folder is read is left out.
Result<std::vector<FolderEntry>> list_folder(const std::string& folder, const ListOptions& options = {});

// list_folder of the folder open at `dir_fd`, which stays the caller's: the listing reads
// through a descriptor of its own on the same folder, from its first entry whatever `dir_fd` has
// read. Listing by descriptor stays on the folder that was opened, which a path cannot promise.
// The messages name no path (an entry by its name alone); a caller that wants one says it itself.
Result<std::vector<FolderEntry>> list_folder(int dir_fd, const ListOptions& options = {});

} // namespace base::files
