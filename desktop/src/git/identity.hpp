#pragma once
// git_identity: the name and e-mail a commit of the folder records when the editor passes no
// author, as configured (the repository's own configuration over the user's), or null.

#include "git/git_call.hpp"

namespace vantle::git {

base::Result<OrderedJson> identity_task(const GitCall& call);

} // namespace vantle::git
