#pragma once
// The files area's commands: allow_save_partial, allow_sibling and allow_kept_file, which widen
// the file-access scope by one file the editor is about to create; read_document_asset, the
// files beside a granted document; clipboard_image_files and read_clipboard_image_file, the
// image files copied in a file manager; compress_fig_canvas; and the recent-file checks
// missing_recent_files and path_matches_suffix. Installs the area's state.
//
// The file-system plugin ("fs"): exists, stat, lstat, read_dir, read_file, read_text_file,
// mkdir, remove, rename and write_file; open, with read, write, seek and fstat on the handle it
// gives; watch and unwatch. Each call carries the scopes the permission table gave it; its body
// joins them with the run-time file-access scope (managed state) and hands the work to the core
// in files/fs/. Handles and watches belong to the calling page's resource table, so a reload or
// plugin:resources|close releases them.

#include "shell/app/managed_state.hpp"
#include "shell/channel/plugin.hpp"

#include <string>

namespace vantle::commands {
class Dispatcher;
struct Services;
} // namespace vantle::commands

namespace vantle::files {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

// Registers the fs plugin. `app_id` names the application's folders for the base folders and
// the path variables. `services` must outlive the registry's use of them.
void install_fs(shell::PluginRegistry& registry, commands::Services& services, std::string app_id);

} // namespace vantle::files
