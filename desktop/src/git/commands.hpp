#pragma once
// The git area's commands, local and remote. Installs the area's state (the design folders'
// locks and watches).

#include "shell/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::git {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::git
