#pragma once
// Building git trees in memory for the commits the editor makes: a commit records one design
// folder, so its tree is a base tree with only that folder's subtree replaced. Hidden entries
// (a path with a component beginning ".") of the folder are carried over from the base as they
// are, never taken from the editor or the disk.

#include "git/libgit2.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::git {

// One folder being built into a git tree. Names are kept in byte order.
struct TreeDir {
    struct File {
        git_oid id;
        int32_t mode;
    };
    std::map<std::string, File> files;
    std::map<std::string, TreeDir> folders;
};

// Puts a file at a "/"-separated path, making folders on the way; a file of that name is replaced.
void tree_dir_insert(TreeDir& dir, std::string_view path, const git_oid& id, int32_t mode);

// Writes the folder bottom-up and gives its tree id; none when it holds nothing (an empty folder
// vanishes). Where a file and a folder share a name, the folder wins.
base::Result<std::optional<git_oid>> write_tree_dir(git_repository* repository, const TreeDir& dir);

// The id of the tree at `relative` in `tree`; none when absent, not a tree, or the path is odd.
std::optional<git_oid> subtree_id(const git_tree* tree, std::string_view relative);

// The hidden entries of the base's folder at `relative`, as the base holds them.
base::Result<TreeDir> hidden_entries(git_repository* repository, const git_tree* base,
                                     std::string_view relative);

// A new root: `root` (or nothing) with the entry at `relative` set to `subtree`, or removed when
// none; folders left empty on the way up are removed, and an empty root is the empty tree.
base::Result<git_oid> replace_subtree(git_repository* repository, const git_tree* root,
                                      std::string_view relative, const std::optional<git_oid>& subtree);

// HEAD's tree; an empty handle when HEAD's branch has no commit yet.
base::Result<Tree> head_tree(git_repository* repository);

// HEAD's commit; an empty handle when HEAD's branch has no commit yet.
base::Result<Commit> head_commit(git_repository* repository);

// A "/"-separated path one of whose non-empty components begins with ".".
bool is_hidden_path(std::string_view path);

// The failure text for a NUL character in a text that a C call would cut short.
inline constexpr const char* NUL_IN_STRING =
    "data contained a nul byte that could not be represented as a string";

} // namespace vantle::git
