#pragma once
// The updates area's commands: check_for_update and open_updater_window, and the updater plugin
// ("plugin:updater|check"). Installs the area's managed state (the build's UpdateSettings) and
// its bodies.

#include "shell/app/managed_state.hpp"
#include "shell/channel/plugin.hpp"

namespace vantle::commands {
class Dispatcher;
struct Services;
} // namespace vantle::commands

namespace vantle::updates {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

// Registers the updater plugin over the UpdateSettings managed state. Start-up calls it first
// among the plugins, and only when self-update is on.
void install_plugin(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::updates
