#pragma once
// git_open (describe the repository holding a design folder, or null) and git_init (make a new
// repository with HEAD on main in a granted folder).

#include "git/git_call.hpp"

namespace vantle::git {

// The blocking work of git_open: GitRepoInfo, or null when the folder is in no repository.
base::Result<OrderedJson> open_task(const GitCall& call);

// The blocking work of git_init: the new repository's GitRepoInfo.
base::Result<OrderedJson> init_task(const GitCall& call);

// A non-bare repository at `folder` (canonical) with HEAD on refs/heads/main; refuses to
// re-initialise an existing one.
base::Result<Repository> init_repository(const std::string& folder);

} // namespace vantle::git
