/*
 * Runs the fetch, pull and push of a design folder's repository and reports its state afterwards.
 * Each task opens the folder, and those that run git first make sure origin exists, so a missing
 * remote gets its own message. Git changes the repository from outside while libgit2 only reads
 * it, so the state is read again after the last run.
 */
#include "git/remote/sync.hpp"

#include "git/remote/runner.hpp"

#include <mutex>

namespace vantle::git::remote {

namespace {

// Pruning drops tracking references whose branch is gone from origin; a branch that followed one
// then reads as having no upstream.
const std::vector<std::string> fetch_args{"fetch", "--prune", "origin"};

// A branch git_push may send: HEAD's own, or one under the prefixes agent commits use; and
// always a name git accepts for a branch.
bool may_push(const std::string& branch, const GitRemoteState& before) {
    bool allowed = (branch.size() >= 7 && (branch.starts_with("vantle/") || branch.starts_with("agents/"))) ||
                   (before.branch && *before.branch == branch);
    // The validity check below takes a C string and would see only the part before a NUL.
    if (!allowed || branch.starts_with("-") || branch.find('\0') != std::string::npos)
        return false;
    int valid = 0;
    return git_branch_name_is_valid(&valid, branch.c_str()) == 0 && valid;
}

} // namespace

base::Result<GitRemoteState> remote_state_task(const GitCall& call, const RunnerSettings& runner) {
    OpenedFolder opened = TRY(open_folder(call));
    return remote_state(opened.repository.get(), runner);
}

base::Result<GitRemoteState> fetch_task(const GitCall& call, const RunnerSettings& runner) {
    OpenedFolder opened = TRY(open_folder(call));
    TRY(find_origin(opened.repository.get()));
    TRY(run_git(runner, opened.working_folder, fetch_args));
    return remote_state(opened.repository.get(), runner);
}

base::Result<GitRemoteState> pull_task(const GitCall& call, const RunnerSettings& runner) {
    OpenedFolder opened = TRY(open_folder(call));
    auto folder = call.folders.entry(opened.folder);
    std::lock_guard guard(folder->lock);
    TRY(find_origin(opened.repository.get()));
    TRY(run_git(runner, opened.working_folder, fetch_args));
    // Read after the fetch, so the choice below rests on the new upstream tip.
    GitRemoteState state = TRY(remote_state(opened.repository.get(), runner));
    if (!state.upstream || state.behind == 0)
        return state;
    // Ahead 1 and behind 2, say, cannot be fast-forwarded; ahead 0 and behind 2 can.
    if (state.ahead > 0)
        return git_fail(GitError::Plain,
                        "This branch and " + *state.upstream +
                            " both have new commits. Merge them in a terminal, then sync again.");
    TRY(run_git(runner, opened.working_folder, {"merge", "--ff-only", "@{upstream}"}));
    return remote_state(opened.repository.get(), runner);
}

base::Result<GitRemoteState> push_task(const GitCall& call, const RunnerSettings& runner,
                                       const std::optional<std::string>& given) {
    OpenedFolder opened = TRY(open_folder(call));
    TRY(find_origin(opened.repository.get()));
    GitRemoteState before = TRY(remote_state(opened.repository.get(), runner));
    if (!given && !before.branch)
        return git_fail(GitError::Plain, "Pick a branch to push: HEAD is detached.");
    const std::string& branch = given ? *given : *before.branch;
    if (!may_push(branch, before))
        return git_fail(GitError::Plain, "Vantle doesn't push the branch " + branch + ".");

    std::vector<std::string> args{"push"};
    // Only HEAD's own branch gains an upstream; another branch is pushed without changing its
    // tracking.
    if (before.branch == branch && !before.upstream)
        args.push_back("--set-upstream");
    args.push_back("origin");
    // Full names on both sides keep a tag of the same name from being meant, and without a leading
    // "+" git refuses an update that is not a fast-forward.
    args.push_back("refs/heads/" + branch + ":refs/heads/" + branch);
    TRY(run_git(runner, opened.working_folder, args));
    return remote_state(opened.repository.get(), runner);
}

} // namespace vantle::git::remote
