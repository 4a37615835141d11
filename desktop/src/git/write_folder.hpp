#pragma once
// Writing a design folder whole: afterwards the folder holds exactly the listed files (hidden
// entries apart). A file is rewritten only when its content differs, always through a fresh
// "<name>.saving" temporary renamed over it; unlisted files and folders left empty are removed.
// The folder's snapshot then describes what was written, so the folder's watcher stays silent
// about the program's own write.

#include "git/file_in.hpp"
#include "git/git_call.hpp"
#include "git/snapshot.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace vantle::git {

struct GitWriteResult {
    std::vector<std::string> written; // listed paths, in the list's order
    std::vector<std::string> removed; // relative paths as text, sorted by bytes
    uint32_t unchanged = 0;
};

// {"written":[…],"removed":[…],"unchanged":n}
OrderedJson write_result_json(const GitWriteResult& result);

// git_write_folder's work: opens the folder's repository, then writes it under the folder's lock.
base::Result<OrderedJson> write_folder_task(const GitCall& call, std::vector<GitFileIn>&& files);

namespace folder {

// Whether written files reach the disk before the write answers. Only measurements leave the
// flushes out, to see what they cost.
enum class Flush : bool { no, yes };

// Makes `dir` hold exactly `files`. The caller holds the folder's lock. On success `snapshot`
// holds one entry per listed file (the listed content's digest, the size and time read back);
// after any failure it is rebuilt from the disk (empty when that fails too) and nothing written
// is undone.
// With `stamps`, the folders are recorded after a successful write, and a later write that
// changed nothing and lists every path again skips the removal pass when none of them changed.
base::Result<GitWriteResult> write_folder(FolderSnapshot& snapshot, const std::string& dir,
                                          std::vector<GitFileIn>&& files, Flush flush = Flush::yes,
                                          FolderStamps* stamps = nullptr);

// Removes, below `folder`, every entry that is neither hidden (name beginning ".") nor listed in
// `keep` (relative paths with the names' own bytes; `prefix` is `folder`'s, empty at the top), and
// every sub-folder left empty. Removed files are appended to `removed` as text, except ".saving"
// leftovers. Answers whether `folder` itself is left empty; it is never removed here.
base::Result<bool> remove_unlisted(const std::string& folder, const std::string& prefix,
                                   const std::unordered_set<std::string_view>& keep,
                                   std::vector<std::string>& removed);

} // namespace folder
} // namespace vantle::git
