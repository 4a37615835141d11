#pragma once
// How the clipboard commands reach the desktop's clipboard: through the editor window's display,
// asked on the main thread.

#include "files/clipboard.hpp"

#include <chrono>
#include <string>

namespace shell {
class App;
}

namespace vantle::app {

// A clipboard owner that has not answered by then is taken to hold the clipboard.
inline constexpr std::chrono::seconds clipboard_answer_time{5};

// Reads the file list of the clipboard of the window `label`'s display (the default display once
// that window is gone). The calling worker waits for the answer; the main thread never does.
files::clipboard::ClipboardSource clipboard_source(shell::App& app, std::string label);

} // namespace vantle::app
