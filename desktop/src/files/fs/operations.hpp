#pragma once
// The work of the file-system plugin's commands, over plain types. Each takes the call's scope
// and the path as `call_path` joined it, checks it, and reaches the file through its canonical
// path with links refused (see target.hpp). Failures are sentences that name the path as given.

#include "base/error.hpp"
#include "files/fs/target.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace vantle::files::fs {

struct FileInfo {
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
    uint64_t size = 0;
    std::optional<int64_t> mtime; // milliseconds since the epoch
    std::optional<int64_t> atime;
    std::optional<int64_t> birthtime;
    bool readonly = false;
    uint64_t dev = 0, ino = 0, nlink = 0, rdev = 0, blksize = 0, blocks = 0;
    uint32_t mode = 0, uid = 0, gid = 0;
};

struct DirEntry {
    std::string name;
    bool is_directory = false;
    bool is_file = false;
    bool is_symlink = false;
};

struct WriteOptions {
    bool append = false;
    bool create = true;
    std::optional<uint32_t> mode; // for a file this call creates
};

using Path = std::filesystem::path;

// Whether mkdir makes the missing folders above too, and remove takes a folder with its contents.
enum class Recursive : bool { no, yes };

// The information of a file as stat and lstat give it.
FileInfo info_of(const struct stat& st);

base::Result<bool> exists(const Scope& scope, const Path& path);
base::Result<FileInfo> stat(const Scope& scope, const Path& path);
base::Result<FileInfo> lstat(const Scope& scope, const Path& path);
// Entries in the order the folder lists them, "." and ".." left out.
base::Result<std::vector<DirEntry>> read_dir(const Scope& scope, const Path& path);
// The whole file in one buffer of the file's size.
base::Result<std::string> read_file(const Scope& scope, const Path& path);
// Invalid UTF-8 becomes U+FFFD. The text comes with spare capacity after it, so that a caller can
// turn it into a JSON string in place (base::json::quote_in_place) without a second buffer.
base::Result<std::string> read_text_file(const Scope& scope, const Path& path);
base::Result<void> write_file(const Scope& scope, const Path& path, std::string_view data,
                              const WriteOptions& options);
base::Result<void> mkdir(const Scope& scope, const Path& path, Recursive recursive);
// A recursive removal first checks every path below the folder; one refusal removes nothing.
base::Result<void> remove(const Scope& scope, const Path& path, Recursive recursive);
base::Result<void> rename(const Scope& scope, const Path& from, const Path& to);

} // namespace vantle::files::fs
