#pragma once
// Installs every git command with the dispatcher. Each git module exposes its own
// `register_<module>_commands` and adds one line to `register_git_commands`.

#include "commands/dispatcher.hpp"

namespace vantle::git {

void register_git_commands(commands::Dispatcher& dispatcher);

} // namespace vantle::git
