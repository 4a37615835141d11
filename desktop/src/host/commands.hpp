#pragma once
// The agent host's commands. Installs the area's managed state and its bodies.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::host {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::host
