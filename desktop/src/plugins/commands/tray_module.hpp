#pragma once
// The "tray" core module: tray icons a page makes, held by id in its resource table; their menus
// are page menus, whose clicks reach the pages as "menu-event".

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace vantle::plugins {

void install_tray_module(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::plugins
