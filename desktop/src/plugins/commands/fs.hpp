#pragma once
// The file-system plugin ("fs"): exists, stat, lstat, read_dir, read_file, read_text_file,
// mkdir, remove, rename and write_file; open, with read, write, seek and fstat on the handle it
// gives; watch and unwatch. Each call carries the scopes the permission table gave it; its body
// joins them with the run-time file-access scope (managed state) and hands the work to the core
// in files/fs/. Handles and watches belong to the calling page's resource table, so a reload or
// plugin:resources|close releases them.

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

#include <string>

namespace vantle::plugins {

// Registers the plugin. `app_id` names the application's folders for the base folders and the
// path variables. `services` must outlive the registry's use of them.
void install_fs(shell::PluginRegistry& registry, commands::Services& services, std::string app_id);

} // namespace vantle::plugins
