#pragma once
// git_place: a design folder under a new name beside itself, as a copy (the folder stays) or a
// move, committed at once in one commit on HEAD's branch and granted to the editor with
// everything below it. When the commit cannot be made the copy is removed again or the move
// undone, so a failed placing leaves the disk as it was; once a commit exists, nothing is undone,
// so that HEAD and the disk agree.
//
// Locks: the source folder's for the whole task; for a copy, the new folder's too (taken while
// the source's is held) while the copy is written. The new folder's state is keyed by its path
// with the existing part made canonical, as every later command on it will find it.

#include "git/commit.hpp"
#include "git/git_call.hpp"
#include "git/signature.hpp"

#include <optional>
#include <string>

namespace vantle::git {

enum class Keep { no, yes };

struct PlaceResult {
    std::string dir; // the new folder's path as built from the given one, as text
    GitCommitResult commit;
};

// {"dir": …, "commit": {…}}, keys in that order.
OrderedJson write_place_result(const PlaceResult& result);

// The new folder's path: `name` with `dir`'s extension, beside `dir`; BadName (carrying `name`
// as given) when the name is not a plain file name, then the design-path checks of the result.
base::Result<std::string> placed_path(std::string_view dir, std::string_view name);

// The blocking work of git_place on the folder `call.path`, whose checks have passed, to the
// path `placed` built by `placed_path`.
base::Result<PlaceResult> place_task(const GitCall& call, const std::string& placed, Keep keep,
                                     const std::string& message, const std::optional<GitSignature>& author);

} // namespace vantle::git
