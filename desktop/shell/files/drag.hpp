#pragma once
// The native drag of files out of a window.

#include "base/error.hpp"

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace shell {

class Window;

// Main thread. Starts a copy drag of one file from the window at the pointer, with `picture`
// (encoded image bytes) as the icon, its hot spot at the top-left; bytes that do not decode
// leave the default icon. Returns once the drag has begun, or "failed to start drag".
base::Result<void> start_file_drag(Window& window, const std::string& path, const std::string& picture);

// The same from any widget (the window's own, above).
base::Result<void> start_file_drag(GtkWidget* source, const std::string& path, const std::string& picture);

} // namespace shell
