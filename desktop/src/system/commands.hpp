#pragma once
// The system area's commands: the interface scale, the panic record, the environment and engine
// queries, and the desktop features this platform answers as absent.

#include "shell/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::system {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::system
