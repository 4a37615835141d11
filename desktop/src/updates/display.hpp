#pragma once
// What the updates area needs of the display: the Software Update window, opened from the
// open_updater_window command. The command harness has no display and never calls this; the
// command then answers that there is no display.

namespace shell {
class App;
}

namespace vantle::updates {

// Main thread, once the editor window exists.
void install_display(shell::App& app);

} // namespace vantle::updates
