#pragma once
// The connection to the display, made once before the application is built.

namespace shell {

// Starts GTK on the default display; false, without a word, when no display can be opened.
bool open_display();

} // namespace shell
