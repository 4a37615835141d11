#pragma once
// Reading git's index file for its stat cache: the entries below one folder with their stat data
// and blob ids, and the cache-tree's node for that folder. Only what the status needs is kept;
// the file is refused whole (as the library refuses it) when its checksum is wrong, its version
// unknown, or it carries an extension that must be understood (a split or sparse index among them).

#include <git2/oid.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::runtime {
class Runtime;
}

namespace vantle::git {

struct IndexFileEntry {
    std::string_view path; // below the folder, kept by the IndexFile
    uint32_t ctime_seconds, ctime_nanoseconds, mtime_seconds, mtime_nanoseconds;
    uint32_t ino, mode, uid, gid, size;
    git_oid id;
    uint16_t stage;
    bool assume_valid, skip_worktree, intent_to_add;
};

struct IndexFile {
    IndexFile() = default;
    IndexFile(const IndexFile&) = delete; // the entries' paths point into its own text
    IndexFile& operator=(const IndexFile&) = delete;

    std::vector<IndexFileEntry> entries; // below the folder, in the index's order
    std::vector<std::string> found;      // those of the asked-for paths the index holds
    // The cache-tree's node for the folder, when it is valid: the tree its entries make.
    std::optional<git_oid> folder_tree;
    struct timespec written {}; // the index file's modification time
    // The file's bytes, which the paths point into, and the whole names of a version 4 index,
    // which are written against each other.
    std::string text;
    std::deque<std::string> names;
};

enum class IndexFileState { Absent, Read, Refused };

// Reads the index at `path`, keeping the entries whose path begins with `folder` + "/" and
// noting which of `wanted` (whole paths) it holds. A large index's checksum is verified on a
// blocking thread of `runtime`, beside the parsing.
IndexFileState read_index_file(const std::string& path, std::string_view folder,
                               const std::vector<std::string>& wanted, IndexFile& index,
                               base::runtime::Runtime& runtime);

} // namespace vantle::git
