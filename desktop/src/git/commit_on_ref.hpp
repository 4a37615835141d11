#pragma once
// git_commit_on_ref: files sent by the editor become a design folder's whole content in a new
// commit on an agent branch (refs/heads/vantle/…, refs/heads/agents/…, legacy
// refs/heads/korvelan/…). Only that branch moves or is created: the working folder, the index,
// HEAD and every other reference stay as they are.

#include "git/commit.hpp"
#include "git/file_in.hpp"

#include <string_view>
#include <vector>

namespace vantle::git {

// NotAgentBranch unless the name is strictly longer than an accepted prefix and a valid
// reference name (a NUL never is).
base::Result<void> check_agent_branch(std::string_view ref_name);

struct CommitOnRef {
    std::string ref_name;
    std::vector<GitFileIn> files;
    CommitText text;
};

base::Result<OrderedJson> commit_on_ref_task(const GitCall& call, const CommitOnRef& request);

} // namespace vantle::git
