/*
 * Registers the git commands by name, with bodies that return their answer instead of sending it.
 * A DesignFolder or WholeFolder argument has its path and grant checked by its settle step before
 * the body runs, so a body only calls its task with dir.git() and turns the result into JSON text.
 * The remote commands also read the runner's settings from the state and share one answer shape.
 * The three states emplaced first are what the folder checks and the remote commands look up on
 * each call, so they have to exist before a command is run.
 */
#include "git/commands.hpp"

#include "commands/road.hpp"
#include "git/commands/folder_input.hpp"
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
using commands::JsonText;
using Author = std::optional<GitSignature>;
using Answer = base::Result<JsonText>;

namespace {

// The remote works answer the remote state.
Answer remote_state_answer(base::Result<remote::GitRemoteState> state) {
    // A failed state returns its error through TRY; only a real one is written out as JSON.
    return compact_answer(remote::write_remote_state(TRY(std::move(state))));
}

// The settings are asked for on each remote command, not once at install, so a command works with
// what the runner holds when it runs.
remote::RunnerSettings runner_settings(Call& call) {
    return call.state<remote::GitRunner>().settings();
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<GitFolders>();
    state.emplace<remote::GitRunner>();
    // check_folder falls back to this scope when the state has no FileScope; without it the
    // fallback would have nothing to return a reference to.
    state.emplace<NoGrants>();
    const commands::AddOptions options = git_options();

    // dir.git() makes a GitCall that refers to the path held in dir. As dir is the body's own
    // parameter it outlives the call of the task, which keeps that reference valid; the same holds
    // for the bodies below.
    commands::add(
        dispatcher, "git_open", [](Call&, DesignFolder dir) { return compact_answer(open_task(dir.git())); },
        options);
    commands::add(
        dispatcher, "git_init",
        [](Call&, WholeFolder folder) { return compact_answer(init_task(folder.git())); }, options);
    commands::add(
        dispatcher, "git_identity",
        [](Call&, DesignFolder dir) { return compact_answer(identity_task(dir.git())); }, options);
    commands::add(
        dispatcher, "git_status",
        [](Call&, DesignFolder dir) { return compact_answer(status_task(dir.git())); }, options);
    // The listing needs the path alone, but it is still a settled folder: its path and grant were
    // checked before the body began.
    commands::add(
        dispatcher, "git_list_designs",
        [](Call&, WholeFolder root) { return compact_answer(designs::list_designs(root.path())); }, options);
    commands::add(
        dispatcher, "git_log",
        [](Call&, DesignFolder dir, uint32_t limit) { return compact_answer(log_task(dir.git(), limit)); },
        options);
    commands::add(
        dispatcher, "git_watch",
        [](Call&, DesignFolder dir) { return compact_answer(watch_task(dir.git())); }, options);
    commands::add(
        dispatcher, "git_unwatch",
        [](Call&, DesignFolder dir) { return compact_answer(unwatch_task(dir.git())); }, options);
    // The task's string is wrapped as JsonText without being parsed or written again. The named
    // return type lets TRY return the error from the same lambda.
    commands::add(
        dispatcher, "git_read_folder",
        [](Call&, DesignFolder dir) -> Answer { return JsonText{TRY(read_folder_task(dir.git()))}; },
        options);
    commands::add(
        dispatcher, "git_write_folder",
        [](Call& call, DesignFolder dir, TakenFiles files) {
            // Answered before the listed contents (often tens of megabytes) are let go, which
            // happens when the body returns: the page need not wait for their release.
            commands::answer(call.reply(),
                             compact_answer(write_folder_task(dir.git(), std::move(files.files))),
                             call.error_answer);
            // The reply has been given above, so Later is returned in place of a result, and the
            // body must not answer again.
            return commands::Later{};
        },
        options);
    commands::add(
        dispatcher, "git_read_tree",
        [](Call&, DesignFolder dir, std::string rev) -> Answer {
            // The task returns a list of files, which write_file_list turns directly into the JSON
            // text, so compact_answer is not involved.
            return JsonText{write_file_list(TRY(read_tree_task(dir.git(), rev)))};
        },
        options);
    commands::add(
        dispatcher, "git_commit",
        [](Call&, DesignFolder dir, std::string message, Author author) {
            return compact_answer(commit_task(dir.git(), CommitText{std::move(message), std::move(author)}));
        },
        options);
    commands::add(
        dispatcher, "git_commit_on_ref",
        [](Call&, DesignFolder dir, std::string ref_name, std::vector<GitFileIn> files, std::string message,
           Author author) {
            // The strings and the file list are moved, not copied, into a record that stays in the
            // body until the task has returned.
            CommitOnRef work{std::move(ref_name), std::move(files), {std::move(message), std::move(author)}};
            return compact_answer(commit_on_ref_task(dir.git(), work));
        },
        options);
    commands::add(
        dispatcher, "git_place",
        [](Call&, DesignFolder dir, std::string name, bool keep, std::string message,
           Author author) -> Answer {
            // The path of the target is derived from the decoded dir and the name first; a name
            // that is refused returns here, before place_task has run.
            std::string placed = TRY(placed_path(dir.path(), name));
            PlaceResult result =
                TRY(place_task(dir.git(), placed, keep ? Keep::yes : Keep::no, message, author));
            return compact_answer(write_place_result(result));
        },
        options);

    commands::add(
        dispatcher, "git_remote_state",
        [](Call& call, DesignFolder dir) {
            return remote_state_answer(remote::remote_state_task(dir.git(), runner_settings(call)));
        },
        options);
    commands::add(
        dispatcher, "git_fetch",
        [](Call& call, DesignFolder dir) {
            return remote_state_answer(remote::fetch_task(dir.git(), runner_settings(call)));
        },
        options);
    commands::add(
        dispatcher, "git_pull",
        [](Call& call, DesignFolder dir) {
            return remote_state_answer(remote::pull_task(dir.git(), runner_settings(call)));
        },
        options);
    // An absent branch is passed on as an empty optional, so the choice of what to push then rests
    // with push_task.
    commands::add(
        dispatcher, "git_push",
        [](Call& call, DesignFolder dir, std::optional<std::string> branch) {
            return remote_state_answer(remote::push_task(dir.git(), runner_settings(call), branch));
        },
        options);
}

} // namespace vantle::git
