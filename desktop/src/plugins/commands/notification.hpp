#pragma once
// The "notification" plugin: desktop notifications through org.freedesktop.Notifications. The
// commands that only mean something on phones (channels, action types, scheduled notifications,
// permission prompts) do nothing and give fixed answers.

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace vantle::plugins {

// Registers "notification".
void install_notification(shell::PluginRegistry& registry, commands::Services& services);

} // namespace vantle::plugins
