#pragma once
// The editor's commands that widen the file-access scope by one file it is about to create:
// allow_save_partial, allow_sibling and allow_kept_file.

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::files {

void register_grant_commands(commands::Dispatcher& dispatcher);

} // namespace vantle::files
