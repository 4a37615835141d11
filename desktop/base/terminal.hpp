#pragma once
// Text that a terminal program wrote, made plain: what a login shell's start-up files print
// (colours, titles, cursor movement) must not end up inside the values read from its output.

#include <string>
#include <string_view>

namespace base::terminal {

// Removes escape and control sequences (CSI, OSC, DCS and the other string sequences, and
// two-byte escapes) and drops every other control character, tab and carriage return
// included. Printable characters and line feeds stay; bytes that are not UTF-8 pass through
// unchanged, so the caller decides how to decode them.
std::string strip_escapes(std::string_view bytes);

} // namespace base::terminal
