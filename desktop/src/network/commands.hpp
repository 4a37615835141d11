#pragma once
// The network area's commands. Installs the area's managed state and its bodies.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::network {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::network
