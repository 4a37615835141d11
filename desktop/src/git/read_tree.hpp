#pragma once
// git_read_tree: a design folder's files as a revision of its repository holds them, in the form
// of a reading of the folder on disk. Only the object database is read: the working folder, the
// index and the folder's snapshot stay as they are, and no folder lock is taken.
//
// Files are the blobs of mode 100644 or 100755 whose path below the folder has no component
// beginning "."; links, submodules and other entries are left out without a word. Unlike the
// walk of the disk, there is no limit on the number of files or the depth, and names ending
// ".saving" are kept. A name that is not UTF-8 is taken with U+FFFD in place of its bad bytes.

#include "git/git_call.hpp"
#include "git/read_folder.hpp"

#include <string>
#include <vector>

namespace vantle::git {

// The files of `call.path` at `rev` (any expression libgit2's single-revision parser takes),
// sorted by path: NotRevision (holds a NUL, does not resolve, or does not peel to a tree),
// NotAtRevision (the folder is not a tree there), FileTooLarge, FolderTooLarge, Git, and the
// errors of opening the folder's repository.
base::Result<std::vector<GitFileOut>> read_tree_task(const GitCall& call, const std::string& rev);

} // namespace vantle::git
