#pragma once
// The remote commands of a design folder's repository: git_remote_state, git_fetch, git_pull
// and git_push. Each runs in the git command frame; git runs only through the runner.

#include "commands/dispatcher.hpp"
#include "git/frame.hpp"
#include "git/remote/state.hpp"

#include <optional>
#include <string>

namespace vantle::git::remote {

void register_remote_commands(commands::Dispatcher& dispatcher);

// The blocking tasks, given the frame's call (the folder path as decoded).
GitResult<GitRemoteState> remote_state_task(GitCall& call);
GitResult<GitRemoteState> fetch_task(GitCall& call);
// Holds the folder's lock across the fetch, the merge and both reads of the state.
GitResult<GitRemoteState> pull_task(GitCall& call);
GitResult<GitRemoteState> push_task(GitCall& call, const std::optional<std::string>& branch);

} // namespace vantle::git::remote
