#pragma once
// The git area's front: every git command, local and remote, installed by name in commands.cpp;
// the folder input they take and the readers of their records are in commands/. Installs the
// area's state (the design folders' locks and watches, and the remote runner's settings).

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::git {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::git
