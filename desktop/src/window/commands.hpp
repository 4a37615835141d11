#pragma once
// The "window" core module: what a page may ask of and do to a window, by label. Every command
// takes {"label"?}: the window named, or the caller's own window when absent; a label that names
// no window answers "window not found". The permission table decides which window may call what.

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace vantle::plugins {

// Registers "window". Without the registry's windows (no display) a decoded call answers
// "plugin window not found".
void install_window_module(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::plugins
