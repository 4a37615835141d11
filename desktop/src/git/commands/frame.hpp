#pragma once
// The frame every git body runs in. The road has decoded the body's arguments and applied the
// window rule (only the editor reaches git folders); the frame then
//   - checks the path argument: PathCheck::Design (check_design_path) or PathCheck::Whole;
//   - checks the grant of the path as decoded (check_folder_grant);
//   - runs the work once, on the blocking thread, and answers its compact JSON or the failure's
//     text.
// A work that throws or panics is answered by the dispatcher, through `git_failure_options`, as
// Io: "Could not read or write the folder: task N panicked with message ...".
//
//   commands::add(dispatcher, "git_status",
//                 [](commands::Call& call, std::string dir) {
//                     run_git_command(call, dir, PathCheck::Design, status_task);
//                 },
//                 git_failure_options());

#include "commands/dispatcher.hpp"
#include "git/git_call.hpp"

#include <functional>
#include <string>

namespace vantle::git {

enum class PathCheck { Design, Whole };

using GitWork = std::function<base::Result<OrderedJson>(GitCall&)>;
// A work that writes its reply's JSON text itself: large replies (whole folders of Base64) are
// written once instead of being built as a JSON value and written again.
using GitTextWork = std::function<base::Result<std::string>(GitCall&)>;

void run_git_command(commands::Call& call, const std::string& path, PathCheck check, const GitWork& work);
void run_git_command_text(commands::Call& call, const std::string& path, PathCheck check,
                          const GitTextWork& work);

// Every git body is installed with these: a failed work is answered as Io carrying the runtime's
// text, with the task's own id.
commands::AddOptions git_failure_options();

} // namespace vantle::git
