#pragma once
// git_status: which files of a design folder differ from the commit that HEAD names, comparing
// HEAD's tree with the files on disk (the index is not a side of the comparison).

#include "git/git_call.hpp"

namespace vantle::git {

// {"clean":bool,"changed":[paths relative to the folder, in byte order]}
GitResult<OrderedJson> status_task(GitCall& call);

} // namespace vantle::git
