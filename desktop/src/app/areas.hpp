#pragma once
// Every area of the product installs its managed state and its command bodies here, at start-up
// and in the command harness alike.

#include "shell/app/managed_state.hpp"

#include <string>

namespace shell {
class App;
}

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::app {

void install_areas(commands::Dispatcher& dispatcher, shell::ManagedState& state);

// The areas' display hooks: each registers what reaches the windows, once the application has a
// display and its editor window `main_label` exists (setup, main thread). The command harness
// has no display and calls none.
void install_displays(shell::App& app, const std::string& main_label);

} // namespace vantle::app
