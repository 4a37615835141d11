#pragma once
// What the system area needs of the display, set up once the editor window exists: the drags of
// files out of the windows. The command harness has no display and never calls this; its
// commands then answer as without a window.

namespace shell {
class App;
}

namespace vantle::system {

// Main thread, once the editor window has been made.
void install_display(shell::App& app);

} // namespace vantle::system
