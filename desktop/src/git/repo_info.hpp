#pragma once
// GitRepoInfo: how the editor sees a repository (git_open, git_init). Built from the repository
// as it stands; a reading that fails gives the field's fallback (null, false or "").

#include "git/git_call.hpp"
#include "git/libgit2.hpp"

#include <optional>
#include <string>

namespace vantle::git {

struct GitRepoInfo {
    std::string root;                  // canonical working folder, as text
    std::string name;                  // its last name, "" when it has none
    std::optional<std::string> branch; // short name of the branch HEAD names
    std::optional<std::string> head;   // the id HEAD resolves to, 40 hex digits
    bool detached = false;
    bool unborn = false;
    std::string state = "clean";
    bool bare = false;
    bool uses_lfs = false; // the root's .gitattributes mentions "filter=lfs"
};

// `root` is the whole path to report as the repository's working folder.
GitRepoInfo repo_info(git_repository* repository, const std::string& root);

// The nine keys in order: root, name, branch, head, detached, unborn, state, bare, usesLfs.
OrderedJson write_repo_info(const GitRepoInfo& info);

// The full name of the branch HEAD names ("refs/heads/..."), even an unborn one; none when HEAD
// is detached, missing, or names something outside refs/heads/.
std::optional<std::string> head_ref_name(git_repository* repository);

} // namespace vantle::git
