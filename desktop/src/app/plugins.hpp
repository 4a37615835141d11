#pragma once
// The one installer of the shell's plugins: the application's run registers them with its App,
// the command harness with its own registry, so both reach the same bodies.

#include "commands/dispatcher.hpp"
#include "plugins/commands.hpp"
#include "shell/channel/plugin.hpp"

#include <optional>
#include <string>

namespace vantle::app {

struct PluginOptions {
    plugins::AppInfo app;
    // Plugins that need a display (dialogs, clipboard, ...) are left out without one; their calls
    // then answer "plugin NAME not found".
    bool display = true;
    // The probe programs: the update feed may be plain HTTP on 127.0.0.1, and their command line
    // may give the update endpoint and key in place of the build's.
    bool probe = false;
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_pubkey;
};

// Registers the core modules, then the plugins in start-up order.
void install_plugins(shell::PluginRegistry& registry, commands::Services& services,
                     const PluginOptions& options);

} // namespace vantle::app
