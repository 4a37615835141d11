#pragma once
// What the window area needs of the display, set up once the editor window exists: the interface
// zoom (the stored scale applied at once) and the touchpad pinches over the editor's web view.
// The command harness has no display and never calls this; set_interface_scale then only stores
// the value.

#include <string>

namespace shell {
class App;
}

namespace vantle::window {

// Main thread, once the window `main_label` has been made.
void install_display(shell::App& app, const std::string& main_label);

} // namespace vantle::window
