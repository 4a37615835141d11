#pragma once
// The file list on the desktop's CLIPBOARD selection: its "text/uri-list" form, as a file
// manager offers it after a copy. Main thread only. The request never blocks the main loop: the
// answer comes later through the callback, once the clipboard's owner has answered.

#include <functional>
#include <string>

namespace shell {

class Window;

struct UriListAnswer {
    enum class Kind {
        text,       // `text` holds the list
        nothing,    // no owner, or the owner offers no file list
        no_display, // there is no display to ask
    };
    Kind kind;
    std::string text;
};

// Asks the clipboard of `window`'s display (the default display when `window` is null) for its
// "text/uri-list" form; `done` runs once, on the main thread.
void request_clipboard_uri_list(Window* window, std::function<void(UriListAnswer)> done);

} // namespace shell
