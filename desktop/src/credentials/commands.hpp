#pragma once
// The credentials area's commands. Installs the area's managed state and its bodies.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::credentials {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::credentials
