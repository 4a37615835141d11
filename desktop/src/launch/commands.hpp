#pragma once
// The launch area's commands: the editor takes what launches queued for it. Installs the three
// launch queues as managed state.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::launch {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::launch
