#pragma once
// Syncing a design folder's repository with its remote: the works of git_remote_state, git_fetch,
// git_pull and git_push. git runs only through the runner.

#include "git/git_call.hpp"
#include "git/remote/runner.hpp"
#include "git/remote/state.hpp"

#include <optional>
#include <string>

namespace vantle::git::remote {

// The blocking tasks, given the folder input's call (the folder path as decoded) and the
// settings of the runner git runs through.
base::Result<GitRemoteState> remote_state_task(const GitCall& call, const RunnerSettings& runner);
base::Result<GitRemoteState> fetch_task(const GitCall& call, const RunnerSettings& runner);
// Holds the folder's lock across the fetch, the merge and both reads of the state.
base::Result<GitRemoteState> pull_task(const GitCall& call, const RunnerSettings& runner);
base::Result<GitRemoteState> push_task(const GitCall& call, const RunnerSettings& runner,
                                       const std::optional<std::string>& branch);

} // namespace vantle::git::remote
