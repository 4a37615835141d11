#pragma once
// Finding and opening the repository that holds a design folder. Every command opens its own
// repository on its blocking thread and releases it at its end; no handle is shared or kept.

#include "git/libgit2.hpp"

#include <string>
#include <string_view>

namespace vantle::git {

// A design folder's repository, owned by the blocking task that opened it.
struct OpenedFolder {
    std::string working_folder; // canonical, no trailing "/"
    std::string folder;         // canonical longest existing part + the given path's remaining names
    std::string relative;       // folder below working_folder, names as text joined by "/"; never empty
    std::string relative_bytes; // the same with the names' own bytes, for index and tree work
    Repository repository;
};

// The canonical path of the longest leading part of `path` that exists (examined without
// following a final link), with the remaining names appended unchanged. `path` must have passed
// check_whole_path. NotInRepository when nothing exists up to the root; Io when canonicalising fails.
base::Result<std::string> resolve_existing_prefix(std::string_view path);

// The canonical form of an existing path (every link resolved); Io on failure.
base::Result<std::string> canonical_path(const std::string& path);

// True when anything stands at `path`, a dangling link included (examined without following it).
bool exists_nofollow(const std::string& path);

// True when an entry exists at `path` and is itself a symbolic link.
bool is_symlink(const std::string& path);

// check_design_path, IsLink (the folder itself is a link), then the repository found from the
// folder's nearest existing ancestor; NotInRepository, NoWorkingFolder, OutsideWorkingFolder
// (the folder must lie strictly below the working folder), InsideGitFolder after links, Io, Git.
base::Result<OpenedFolder> open_folder_repository(std::string_view path);

// The repository holding `start` (searching upward across file systems, no ceiling), or an empty
// handle when libgit2 finds none; Git for other failures.
base::Result<Repository> discover_repository(const std::string& start);

// OperationInProgress (with its word), then DetachedHead, or Git; an unborn branch passes.
base::Result<void> check_head_state(git_repository* repository);

// The word for a repository state ("merge", "rebase", ...); "clean" for none.
std::string state_word(int state);

} // namespace vantle::git
