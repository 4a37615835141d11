#pragma once
// The opener plugin: "plugin:opener|open_url" opens an address the opener's global scope admits
// with the desktop's default application, and "plugin:opener|reveal_item_in_dir" shows files in
// the file manager (or, without one, opens their folder).

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"
#include "shell/scope_glob.hpp"

#include <string>

namespace vantle::plugins {

// Registers "opener", checking addresses against `scope` (kept by the plugin).
void install_opener(shell::PluginRegistry& registry, commands::Services& services, shell::ScopeLists scope);

// The same with the opener's global scope of this build's permission table.
void install_opener(shell::PluginRegistry& registry, commands::Services& services);

// "file://" and the absolute path, percent-encoded where a URI path may not hold the byte.
std::string file_uri(const std::string& path);

} // namespace vantle::plugins
