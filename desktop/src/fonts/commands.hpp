#pragma once
// The fonts area's commands: font_files, family_font_files and read_font_file.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::fonts {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::fonts
