#pragma once
// Reading a design folder whole: every file the walk lists, with its content in Base64, and a new
// snapshot of exactly the bytes handed out, so that later writes and the folder's watcher compare
// the disk with what the editor holds.

#include "git/git_call.hpp"
#include "git/snapshot.hpp"

#include <string>
#include <vector>

namespace vantle::git {

inline constexpr uint64_t MAX_READ_FILE_BYTES = 104857600;    // 100 MiB, told as 100 MB
inline constexpr uint64_t MAX_READ_FOLDER_BYTES = 1073741824; // 1 GiB, told as 1024 MB

// One file handed to the editor.
struct GitFileOut {
    std::string path;   // relative to the design folder, names as text joined by "/"
    std::string base64; // the whole content, standard padded Base64
};

// [{"path":…,"base64":…},…], compact, in the list's order.
std::string write_file_list(std::vector<GitFileOut> files);

// git_read_folder's work: opens the folder's repository, then reads it under the folder's lock.
base::Result<std::string> read_folder_task(const GitCall& call);

namespace folder {

struct ReadLimits {
    uint64_t file = MAX_READ_FILE_BYTES;
    uint64_t folder = MAX_READ_FOLDER_BYTES;
};

// The files of `dir` sorted by relative path (FileTooLarge, FolderTooLarge, Io and the walk's
// errors). On success `snapshot` is replaced by the digests, sizes read and listed times of the
// files returned; on failure it is left as it was. The caller holds the folder's lock.
base::Result<std::vector<GitFileOut>> read_folder(FolderSnapshot& snapshot, const std::string& dir,
                                                  const ReadLimits& limits = {});

// The same files written straight into the answer git_read_folder gives: the text
// write_file_list would make of them.
base::Result<std::string> read_folder_text(FolderSnapshot& snapshot, const std::string& dir,
                                           const ReadLimits& limits = {});

// Reads one listed file without following a link or blocking on a special file swapped in after
// the listing: Io when it is not (or no longer) a regular file, FileTooLarge (naming `relative`)
// when it holds more than `limit` bytes.
base::Result<std::string> read_listed_file(const FolderFile& file, uint64_t limit);

} // namespace folder
} // namespace vantle::git
