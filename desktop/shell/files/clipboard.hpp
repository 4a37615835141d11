#pragma once
// Text on the desktop's CLIPBOARD selection. Main thread only; each call answers through its
// callback once the clipboard owner has answered (reading never blocks the main loop).

#include "base/error.hpp"

#include <functional>
#include <string>

namespace shell {

// The clipboard's text; fails with "The clipboard holds no text." when it offers none.
void read_clipboard_text(std::function<void(base::Result<std::string>)> done);

// Takes the clipboard with `text` as its plain text.
void write_clipboard_text(std::string text);

// Takes the clipboard with `html` as text/html and `plain` as its plain text.
void write_clipboard_html(std::string html, std::string plain);

} // namespace shell
