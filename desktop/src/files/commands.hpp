#pragma once
// The files area's commands: allow_save_partial, allow_sibling and allow_kept_file, which widen
// the file-access scope by one file the editor is about to create; read_document_asset, the
// files beside a granted document; clipboard_image_files and read_clipboard_image_file, the
// image files copied in a file manager; compress_fig_canvas; and the recent-file checks
// missing_recent_files and path_matches_suffix. Installs the area's state.

#include "shell/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::files {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::files
