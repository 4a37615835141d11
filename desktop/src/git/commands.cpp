/*
 * Registers the git commands by name with the dispatcher and ties each to the task that does its
 * work. A body receives its decoded arguments, names how its path is to be checked and hands a
 * work to run_git_command, or to run_git_command_text when the work writes its JSON text itself.
 * The frame then checks the path and its grant, builds the GitCall, calls the work and answers.
 * The works share the GitFolders state emplaced here, and the remote ones also pass through
 * remote_state_reply, so that they all answer in one shape.
 */
#include "git/commands.hpp"

#include "commands/road.hpp"
#include "git/commands/frame.hpp"
#include "git/commands/readers.hpp"
#include "git/commit.hpp"
#include "git/commit_on_ref.hpp"
#include "git/designs.hpp"
#include "git/identity.hpp"
#include "git/log.hpp"
#include "git/open_init.hpp"
#include "git/place.hpp"
#include "git/read_folder.hpp"
#include "git/read_tree.hpp"
#include "git/remote/sync.hpp"
#include "git/status.hpp"
#include "git/watch.hpp"
#include "git/write_folder.hpp"

namespace vantle::git {

using commands::Call;
using Author = std::optional<GitSignature>;

namespace {

// The remote works answer the remote state.
template <class Work> GitWork remote_state_reply(Work work) {
    // The work is captured by value because the returned GitWork is called after this function has
    // returned and its parameter is gone.
    return [work](GitCall& git) -> base::Result<OrderedJson> {
        // A failed work leaves through TRY with its own error, so write_remote_state only meets a
        // state that was really obtained.
        return remote::write_remote_state(TRY(work(git)));
    };
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    // The frame asks for GitFolders through call.state on each command, so it has to be in the
    // state before a command runs.
    state.emplace<GitFolders>();
    const commands::AddOptions io = git_failure_options();

    commands::add(
        dispatcher, "git_open",
        [](Call& call, std::string dir) { run_git_command(call, dir, PathCheck::Design, open_task); }, io);
    // The folder is checked with check_whole_path here, not check_design_path; the grant check
    // that follows is the same for both.
    commands::add(
        dispatcher, "git_init",
        [](Call& call, std::string folder) { run_git_command(call, folder, PathCheck::Whole, init_task); },
        io);
    commands::add(
        dispatcher, "git_identity",
        [](Call& call, std::string dir) { run_git_command(call, dir, PathCheck::Design, identity_task); },
        io);
    commands::add(
        dispatcher, "git_status",
        [](Call& call, std::string dir) { run_git_command(call, dir, PathCheck::Design, status_task); }, io);
    commands::add(
        dispatcher, "git_list_designs",
        [](Call& call, std::string root) {
            // Only the path is handed on, but the frame has still checked it and its grant before
            // this runs.
            run_git_command(call, root, PathCheck::Whole,
                            [](GitCall& git) { return designs::list_designs(git.path); });
        },
        io);
    commands::add(
        dispatcher, "git_log",
        [](Call& call, std::string dir, uint32_t limit) {
            run_git_command(call, dir, PathCheck::Design,
                            [limit](GitCall& git) { return log_task(git, limit); });
        },
        io);
    commands::add(
        dispatcher, "git_watch",
        [](Call& call, std::string dir) { run_git_command(call, dir, PathCheck::Design, watch_task); }, io);
    commands::add(
        dispatcher, "git_unwatch",
        [](Call& call, std::string dir) { run_git_command(call, dir, PathCheck::Design, unwatch_task); }, io);
    commands::add(
        dispatcher, "git_read_folder",
        [](Call& call, std::string dir) {
            // The text goes out as the reply's JSON without another pass, so the task has to
            // return a complete JSON text.
            run_git_command_text(call, dir, PathCheck::Design, read_folder_task);
        },
        io);
    commands::add(
        dispatcher, "git_write_folder",
        [](Call& call, std::string dir, TakenFiles files) {
            // The list is moved out of the body's argument, so this work can be called only once:
            // a second call would write from a moved-from list. The frame calls it once.
            run_git_command(call, dir, PathCheck::Design,
                            [&](GitCall& git) { return write_folder_task(git, std::move(files.files)); });
        },
        io);
    commands::add(
        dispatcher, "git_read_tree",
        [](Call& call, std::string dir, std::string rev) {
            // The return type is spelled out because the lambda has two ways out, the error
            // returned by TRY and the finished string, and these have no common type to deduce.
            run_git_command_text(call, dir, PathCheck::Design,
                                 [&](GitCall& git) -> base::Result<std::string> {
                                     return write_file_list(TRY(read_tree_task(git, rev)));
                                 });
        },
        io);
    commands::add(
        dispatcher, "git_commit",
        [](Call& call, std::string dir, std::string message, Author author) {
            // The text lives in the body and the work refers to it. That holds because
            // run_git_command calls the work before it returns; a work kept for later would need
            // its own copy.
            CommitText text{std::move(message), std::move(author)};
            run_git_command(call, dir, PathCheck::Design,
                            [&](GitCall& git) { return commit_task(git, text); });
        },
        io);
    commands::add(
        dispatcher, "git_commit_on_ref",
        [](Call& call, std::string dir, std::string ref_name, std::vector<GitFileIn> files,
           std::string message, Author author) {
            // The inner braces fill one member from the message and the author together; the ref
            // name and the files are moved in beside it.
            CommitOnRef work{std::move(ref_name), std::move(files), {std::move(message), std::move(author)}};
            run_git_command(call, dir, PathCheck::Design,
                            [&](GitCall& git) { return commit_on_ref_task(git, work); });
        },
        io);
    commands::add(
        dispatcher, "git_place",
        [](Call& call, std::string dir, std::string name, bool keep, std::string message, Author author) {
            run_git_command(call, dir, PathCheck::Design, [&](GitCall& git) -> base::Result<OrderedJson> {
                // The target is worked out inside the work, so this happens after the checks on
                // dir, and a name that is refused is answered by the frame like any other failure
                // of the work.
                std::string placed = TRY(placed_path(dir, name));
                PlaceResult result =
                    TRY(place_task(git, placed, keep ? Keep::yes : Keep::no, message, author));
                return write_place_result(result);
            });
        },
        io);

    commands::add(
        dispatcher, "git_remote_state",
        [](Call& call, std::string dir) {
            run_git_command(call, dir, PathCheck::Design, remote_state_reply(remote::remote_state_task));
        },
        io);
    commands::add(
        dispatcher, "git_fetch",
        [](Call& call, std::string dir) {
            run_git_command(call, dir, PathCheck::Design, remote_state_reply(remote::fetch_task));
        },
        io);
    commands::add(
        dispatcher, "git_pull",
        [](Call& call, std::string dir) {
            run_git_command(call, dir, PathCheck::Design, remote_state_reply(remote::pull_task));
        },
        io);
    commands::add(
        dispatcher, "git_push",
        [](Call& call, std::string dir, std::optional<std::string> branch) {
            // The branch stays optional down to push_task, which gets an empty optional when none
            // was given. It is captured by reference, which is enough as the work ends before the
            // body does.
            run_git_command(call, dir, PathCheck::Design,
                            remote_state_reply([&](GitCall& git) { return remote::push_task(git, branch); }));
        },
        io);
}

} // namespace vantle::git
