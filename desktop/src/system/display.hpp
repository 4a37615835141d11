#pragma once
// What the system area needs of the display, set up once the editor window exists: the interface
// zoom (the stored scale applied at once), the touchpad pinches over the editor's web view and the
// drags of files out of the windows. The command harness has no display and never calls this; its
// commands then answer as without a window.

#include <string>

namespace shell {
class App;
}

namespace vantle::system {

// Main thread, once the window `main_label` has been made.
void install_display(shell::App& app, const std::string& main_label);

} // namespace vantle::system
