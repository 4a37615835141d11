#pragma once
// The window area's front: set_interface_scale, and the core modules pages reach their windows
// through.
//
// "window": what a page may ask of and do to a window, by label. Every command takes {"label"?}:
// the window named, or the caller's own window when absent; a label that names no window answers
// "window not found". The permission table decides which window may call what.
// "webview": pages open windows of our pages or of web addresses (create_webview_window), list
// the web views and ask where the caller's view sits.
// "menu": menus a page makes, holds by id in its resource table, changes, pops up and puts above
// a window other than the editor's. Clicks reach the pages as "menu-event".
// "tray": tray icons a page makes, held by id in its resource table; their menus are page menus,
// whose clicks reach the pages as "menu-event".

#include "commands/dispatcher.hpp"
#include "shell/app/managed_state.hpp"
#include "shell/channel/plugin.hpp"

namespace vantle::window {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

// Registers "window". Without the registry's windows (no display) a decoded call answers
// "plugin window not found".
void install_window_module(shell::PluginRegistry& registry, commands::Services& services);

// Registers "webview". Without the registry's windows (no display) a call that passes its
// checks answers "plugin webview not found".
void install_webview_module(shell::PluginRegistry& registry, commands::Services& services);

void install_menu_module(shell::PluginRegistry& registry, commands::Services& services);
void install_tray_module(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::window
