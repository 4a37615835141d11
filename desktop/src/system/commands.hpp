#pragma once
// The system area's commands: the panic record, the environment and engine queries, dragging a
// file out, external links, and the desktop features this platform answers as absent.
//
// The opener plugin: "plugin:opener|open_url" opens an address the opener's global scope admits
// with the desktop's default application, and "plugin:opener|reveal_item_in_dir" shows files in
// the file manager (or, without one, opens their folder).

#include "shell/app/managed_state.hpp"
#include "shell/channel/plugin.hpp"
#include "shell/files/scope_glob.hpp"

namespace vantle::commands {
class Dispatcher;
struct Services;
} // namespace vantle::commands

namespace vantle::system {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

// Registers "opener", checking addresses against `scope` (kept by the plugin).
void install_opener(shell::PluginRegistry& registry, commands::Services& services, shell::ScopeLists scope);

// The same with the opener's global scope of this build's permission table.
void install_opener(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::system
