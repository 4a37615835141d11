/*
 * Runs a git work between its checks and its reply. Both entry points go through run_framed, which
 * answers exactly once: with the first failed check, with the work's error, or with the value
 * given to the send function, which differs only in how it makes the JSON text.
 */
#include "git/commands/frame.hpp"

#include "git/checks.hpp"
#include "git/libgit2.hpp"
#include "shell/file_scope.hpp"

namespace vantle::git {

namespace {

shell::FileScope& file_scope(commands::Services& services) {
    // Without a file-access scope nothing is granted, so nothing is ever added to this one.
    static shell::FileScope no_grants;
    shell::FileScope* managed = services.state.try_get<shell::FileScope>();
    return managed ? *managed : no_grants;
}

base::Result<void> check_path(const shell::FileScope& scope, const std::string& path, PathCheck check) {
    TRY(check == PathCheck::Design ? check_design_path(path) : check_whole_path(path));
    return check_folder_grant(scope, path);
}

template <class Reply, class Send>
void run_framed(commands::Call& call, const std::string& path, PathCheck check,
                const std::function<base::Result<Reply>(GitCall&)>& work, Send send) {
    shell::FileScope& scope = file_scope(call.services);
    // The work has not been called yet at this point, so a refused path or a missing grant leaves
    // the folder untouched.
    if (auto checked = check_path(scope, path, check); !checked)
        return call.reply().error(git_error_answer(checked.error()));
    ensure_libgit2();
    // The GitCall is a local of this frame, so a work must not keep a reference to it after
    // returning.
    GitCall git{path, scope, call.state<GitFolders>(), call.services.events};
    auto result = work(git);
    if (!result)
        return call.reply().error(git_error_answer(result.error()));
    // The result is moved, since a text reply can hold a whole folder's contents.
    send(std::move(*result));
}

void answer_as_io(shell::Responder& reply, const std::string& runtime_text) {
    reply.error(git_error_answer(git_error_of(GitError::Io, runtime_text)));
}

} // namespace

void run_git_command(commands::Call& call, const std::string& path, PathCheck check, const GitWork& work) {
    run_framed(call, path, check, work, [&](OrderedJson value) { call.reply().json_text(compact(value)); });
}

void run_git_command_text(commands::Call& call, const std::string& path, PathCheck check,
                          const GitTextWork& work) {
    run_framed(call, path, check, work, [&](std::string text) { call.reply().json_text(std::move(text)); });
}

commands::AddOptions git_failure_options() {
    return {.on_failure = answer_as_io};
}

} // namespace vantle::git
