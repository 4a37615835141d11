#pragma once
// The "dialog" plugin: file choosers (`open`, `save`) and message boxes (`message`), modal to the
// calling window. A call is answered when its dialog closes. Every chosen path enters the
// file-access scope before the answer: files as files, folders with their direct content or,
// when the call asks, everything below them.

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace vantle::plugins {

// Registers "dialog"; needs the registry's windows (a display).
void install_dialog(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::plugins
