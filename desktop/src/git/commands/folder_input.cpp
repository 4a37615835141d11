/*
 * Settles the folder argument of a git command and shapes its answers. check_folder tests the
 * path, then the grant, and collects pointers to what a task reaches; compact_answer and
 * git_options turn results and failures into replies.
 */
#include "git/commands/folder_input.hpp"

#include "git/checks.hpp"
#include "git/libgit2.hpp"
#include "shell/files/file_scope.hpp"

namespace vantle::git {

namespace {

shell::FileScope& file_scope(commands::Services& services) {
    shell::FileScope* managed = services.state.try_get<shell::FileScope>();
    return managed ? *managed : services.state.get<NoGrants>().scope;
}

void answer_as_io(shell::Responder& reply, const std::string& runtime_text) {
    reply.error(git_error_answer(git_error_of(GitError::Io, runtime_text)));
}

} // namespace

base::Result<FolderAccess> check_folder(commands::Call& call, const std::string& path, FolderPath check) {
    shell::FileScope& scope = file_scope(call.services);
    // The first failing check returns at once, so a malformed path is reported as such and never
    // reaches the grant check or libgit2.
    TRY(check == FolderPath::Design ? check_design_path(path) : check_whole_path(path));
    TRY(check_folder_grant(scope, path));
    ensure_libgit2();
    return FolderAccess{&scope, &call.state<GitFolders>(), &call.services.events, &call.services.runtime};
}

base::Result<commands::JsonText> compact_answer(base::Result<OrderedJson> value) {
    // An error passes through unchanged, for git_error_answer to word.
    if (!value)
        return std::unexpected(std::move(value).error());
    return commands::JsonText{compact(*value)};
}

commands::AddOptions git_options() {
    return {.on_failure = answer_as_io, .error_answer = git_error_answer};
}

} // namespace vantle::git
