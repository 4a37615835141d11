#pragma once
// The "clipboard-manager" plugin: text and HTML on the desktop's CLIPBOARD selection.

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace vantle::plugins {

// Registers "clipboard-manager"; needs a display.
void install_clipboard(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::plugins
