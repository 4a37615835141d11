#pragma once
// The "menu" core module: menus a page makes, holds by id in its resource table, changes, pops
// up and puts above a window other than the editor's. Clicks reach the pages as "menu-event".

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace vantle::plugins {

void install_menu_module(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::plugins
