#pragma once
// git_log: the commits on HEAD's first-parent line in which the design folder's tree differs from
// the first parent's, newest first, at most `limit`, examining at most 20,000 commits.

#include "git/git_call.hpp"

#include <cstdint>

namespace vantle::git {

inline constexpr size_t LOG_SCAN_LIMIT = 20000;

base::Result<OrderedJson> log_task(const GitCall& call, uint32_t limit);

// True exactly when HEAD names a branch that has no commit yet.
bool head_is_unborn(git_repository* repository);

} // namespace vantle::git
