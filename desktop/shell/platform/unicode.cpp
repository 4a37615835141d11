/*
 * Lowercases UTF-8 text through GLib, passing the length so the view needs no terminator.
 */
#include "shell/platform/unicode.hpp"

#include <glib.h>

namespace shell {

std::string utf8_lowercase(std::string_view text) {
    g_autofree char* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    return lowered ? std::string(lowered) : std::string();
}

} // namespace shell
