#pragma once
// The application's windows as the shell makes them: a configured window entry turned into the
// shell's window options.

#include "context/generated_context.hpp"
#include "shell/window/window.hpp"

namespace vantle::window {

// The shell's options for a configured window: label, title, size, page and the switches the
// shell knows. Pages of the configuration are ours, so the window gets the command bridge.
shell::WindowOptions window_options(const context::WindowConfig& config, const context::WindowIcon& icon);

} // namespace vantle::window
