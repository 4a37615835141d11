/*
 * Carries a git command from its decoded path to a single reply. run_framed finds the file scope,
 * lets check_call refuse the request, then passes a GitCall to run_work, which turns exceptions
 * into ordinary Io failures. The two public runners differ only in how a success becomes JSON
 * text. A work that needs the repository calls open_folder, which tests the grant a second time.
 */
#include "git/frame.hpp"

#include "commands/args.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/runtime.hpp"
#include "commands/window_rule.hpp"
#include "git/checks.hpp"
#include "git/libgit2.hpp"
#include "shell/file_scope.hpp"

#include <fmt/format.h>

namespace vantle::git {

namespace {

// The runtime's description of a failed task, as every failed task is described.
std::string failed_task_text(const char* message) {
    uint64_t id = base::runtime::Runtime::next_task_id();
    if (!message)
        return fmt::format("task {} panicked", id);
    // Dumping the message as a JSON string adds the quotes and escapes: with id 7 and the message
    // boom, the text is task 7 panicked with message "boom".
    return fmt::format("task {} panicked with message {}", id, nlohmann::json(message).dump());
}

template <class Reply>
GitResult<Reply> run_work(const std::function<GitResult<Reply>(GitCall&)>& work, GitCall& call,
                          const std::string& command) {
    try {
        // Inside the try, so a throw while libgit2 is being set up is answered like one from the
        // work.
        ensure_libgit2();
        return work(call);
    } catch (const base::PanicError& e) {
        return git_fail(GitError::Kind::Io, failed_task_text(e.what()));
    } catch (const std::exception& e) {
        base::record_panic(e.what(), "");
        base::log("git", "{} failed: {}", command, e.what());
        return git_fail(GitError::Kind::Io, failed_task_text(e.what()));
    } catch (...) {
        // A thrown value that is not a std::exception offers no text, so the null message below
        // selects the short form of the sentence.
        base::record_panic("panic", "");
        base::log("git", "{} failed", command);
        return git_fail(GitError::Kind::Io, failed_task_text(nullptr));
    }
}

GitResult<void> check_call(const shell::CommandRequest& request, const shell::FileScope& scope,
                           const FrameSpec& spec) {
    // A true result means the window is refused. The order here decides which failure is reported
    // when several apply: window, then path, then grant.
    if (commands::check_window(request, commands::WindowRule::MainGit))
        return git_fail(GitError::Kind::NotEditor);
    TRY_VOID(spec.check == PathCheck::Design ? check_design_path(spec.path) : check_whole_path(spec.path));
    return check_folder_grant(scope, spec.path);
}

} // namespace

std::string compact(const OrderedJson& value) {
    // The indent of -1 keeps the text on one line. The default error handler would throw on bad
    // UTF-8 instead of replacing it.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

namespace {

template <class Reply, class Send>
void run_framed(shell::CommandRequest& request, commands::Services& services, const FrameSpec& spec,
                const std::function<GitResult<Reply>(GitCall&)>& work, Send send) {
    // Without a file-access scope nothing is granted.
    static const shell::FileScope no_grants;
    const shell::FileScope* managed = services.state.try_get<shell::FileScope>();
    const shell::FileScope& scope = managed ? *managed : no_grants;
    auto checked = check_call(request, scope, spec);
    if (!checked)
        return request.reply.error_text(checked.error().text());
    // The call only refers to the path and the scope; both outlive it, since the work has finished
    // before this function returns.
    GitCall call{spec.path, services, scope, services.state.get<GitFolders>()};
    auto result = run_work(work, call, request.name);
    if (!result)
        return request.reply.error_text(result.error().text());
    send(std::move(*result));
}

} // namespace

void run_git_command(shell::CommandRequest& request, commands::Services& services, FrameSpec spec,
                     const GitWork& work) {
    run_framed(request, services, spec, work,
               [&](OrderedJson value) { request.reply.json_text(compact(value)); });
}

void run_git_command_text(shell::CommandRequest& request, commands::Services& services, FrameSpec spec,
                          const GitTextWork& work) {
    // The text is sent as it stands, so the work must return complete, valid JSON.
    run_framed(request, services, spec, work,
               [&](std::string text) { request.reply.json_text(std::move(text)); });
}

GitResult<OpenedFolder> open_folder(GitCall& call) {
    OpenedFolder opened = TRY(open_folder_repository(call.path));
    TRY_VOID(check_folder_grant(call.scope, opened.folder, call.path));
    return opened;
}

void add_path_command(commands::Dispatcher& dispatcher, std::string_view name, std::string key,
                      PathCheck check, GitWork work) {
    // The closure owns the key and the work, so it does not depend on this function's parameters
    // after the return.
    dispatcher.add(name, commands::Kind::Task,
                   [key = std::move(key), check, work = std::move(work)](shell::CommandRequest& request,
                                                                         commands::Services& services) {
                       commands::Args args(request);
                       auto path = args.required<std::string>(key);
                       if (!path)
                           return commands::answer_decode_error(request, path.error());
                       run_git_command(request, services, {.path = *path, .check = check}, work);
                   });
}

} // namespace vantle::git
