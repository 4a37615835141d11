#pragma once
// The frame every git command runs in. A git command is a Task command whose body
//
//   1. decodes its arguments in their declared order (commands::Args; the first failure is the
//      reply, whatever the calling window), then
//   2. calls `run_git_command` with the path argument, its check and the command's work:
//        - the caller's window must be "main", else NotEditor;
//        - the path check: PathCheck::Design (check_design_path) or PathCheck::Whole;
//        - check_folder_grant on the path as decoded;
//        - the work runs once, on the blocking thread, and returns compact JSON or a GitError;
//          the reply is the JSON or the GitError's text. A work that throws is answered with Io
//          ("Could not read or write the folder: task N panicked with message ...").
//
//   void git_status_body(shell::CommandRequest& request, commands::Services& services) {
//       commands::Args args(request);
//       auto dir = args.required<std::string>("dir");
//       if (!dir)
//           return commands::answer_decode_error(request, dir.error());
//       run_git_command(request, services, {.path = *dir, .check = PathCheck::Design},
//                       [](GitCall& call) -> GitResult<OrderedJson> {
//                           OpenedFolder opened = TRY(open_folder(call));
//                           // With the folder lock, for the commands that take it:
//                           // auto state = call.folders.entry(opened.folder);
//                           // std::lock_guard guard(state->lock);
//                           ...
//                       });
//   }
//   dispatcher.add("git_status", commands::Kind::Task, git_status_body);
//
// Declare the OpenedFolder before the lock guard, so the lock is released before the repository.

#include "commands/dispatcher.hpp"
#include "git/git_error.hpp"
#include "git/git_folders.hpp"
#include "git/repository.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace shell {
class FileScope;
}

namespace vantle::git {

// Replies keep their keys in the order the records list them.
using OrderedJson = nlohmann::ordered_json;

enum class PathCheck { Design, Whole };

struct FrameSpec {
    std::string path; // the path argument, as decoded
    PathCheck check = PathCheck::Design;
};

// What a command's work reaches.
struct GitCall {
    const std::string& path; // the path argument, as decoded
    commands::Services& services;
    const shell::FileScope& scope;
    GitFolders& folders;
};

using GitWork = std::function<GitResult<OrderedJson>(GitCall&)>;
// A work that writes its reply's JSON text itself: large replies (whole folders of Base64) are
// written once instead of being built as a JSON value and written again.
using GitTextWork = std::function<GitResult<std::string>(GitCall&)>;

// Runs steps 2 to 7 of a git command whose arguments are decoded, and answers once.
void run_git_command(shell::CommandRequest& request, commands::Services& services, FrameSpec spec,
                     const GitWork& work);
void run_git_command_text(shell::CommandRequest& request, commands::Services& services, FrameSpec spec,
                          const GitTextWork& work);

// Installs a git command whose one argument is the path named `key` (decoded as a string).
void add_path_command(commands::Dispatcher& dispatcher, std::string_view name, std::string key,
                      PathCheck check, GitWork work);

// open_folder_repository on the call's path, then the grant checked again on the resolved folder
// (NotGiven carrying the path as decoded), so a link swapped in after the first check cannot
// lead the command outside what was granted.
GitResult<OpenedFolder> open_folder(GitCall& call);

// Compact JSON text; text that is not UTF-8 never reaches a reply (it is replaced).
std::string compact(const OrderedJson& value);

} // namespace vantle::git
