#pragma once
// Every area of the product installs its managed state and its command bodies here, at start-up
// and in the command harness alike.

#include "shell/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::app {

void install_areas(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::app
