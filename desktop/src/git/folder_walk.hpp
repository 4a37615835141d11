#pragma once
// The one walk that lists a design folder's files: regular files only, recursively, sorted by
// relative path; names beginning "." or ending ".saving" are skipped with everything below them,
// links and special files are neither listed nor followed. At most 100,000 files and 16 levels.

#include "git/git_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle::git::folder {

inline constexpr size_t MAX_WALK_FILES = 100000;
inline constexpr size_t MAX_WALK_DEPTH = 16;

struct FileTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

struct FolderFile {
    std::string relative;       // names as text (bad UTF-8 becomes U+FFFD), joined by "/"
    std::string relative_bytes; // the same with the names' own bytes, for disk and index work
    std::string path;           // the full path on disk, byte for byte
    uint64_t size = 0;
    std::optional<FileTime> modified;
};

// The files below `root`, sorted by the bytes of `relative`. A root that cannot be examined has
// no files; a root that is a link is IsLink. Otherwise Io, NotFilePath (too deep, naming the
// folder's relative path) or FolderTooLarge (1024).
base::Result<std::vector<FolderFile>> collect_files(const std::string& root);

} // namespace vantle::git::folder
