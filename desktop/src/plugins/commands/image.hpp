#pragma once
// The "image" core module: images a page hands over (raw RGBA, encoded bytes or a file the fs
// scopes admit), each held in the calling page's resource table, and read back as RGBA and size.

#include "commands/dispatcher.hpp"
#include "shell/permission_table.hpp"
#include "shell/plugin.hpp"

#include <string>

namespace vantle::plugins {

// `fs_scope` is the fs plugin's global scope: from_path obeys it as the fs commands do.
void install_image_module(shell::PluginRegistry& registry, commands::Services& services,
                          shell::ScopeLists fs_scope, std::string app_id);
void install_image_module(shell::PluginRegistry& registry, commands::Services& services, std::string app_id);

} // namespace vantle::plugins
