#pragma once
// The "webview" core module: pages open windows of our pages or of web addresses
// (create_webview_window), list the web views and ask where the caller's view sits.

#include "base/error.hpp"
#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"
#include "shell/window_control.hpp"

#include <string>
#include <string_view>

namespace vantle::plugins {

// What a window may show: a page path of our scheme, or an http(s) address (which gets no
// bridge). Anything else: "The window can show only the application's pages or web addresses."
struct WindowTarget {
    std::string url;
    bool own_page = true;
};
base::Result<WindowTarget> window_target(std::string_view url);

// Registers "webview". Without the registry's windows (no display) a call that passes its
// checks answers "plugin webview not found".
void install_webview_module(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::plugins
