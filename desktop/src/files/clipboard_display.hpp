#pragma once
// How the clipboard commands reach the desktop's clipboard: through the editor window's display,
// asked on the main thread.

#include <chrono>
#include <string>

namespace shell {
class App;
}

namespace vantle::files::clipboard {

// A clipboard owner that has not answered by then is taken to hold the clipboard.
inline constexpr std::chrono::seconds clipboard_answer_time{5};

// Once the editor window `main_label` exists: registers the ClipboardSource that reads the file
// list of the clipboard of that window's display (the default display once the window is gone).
// The calling worker waits for the answer; the main thread never does. Main thread.
void install_display(shell::App& app, std::string main_label);

} // namespace vantle::files::clipboard
