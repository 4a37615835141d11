#pragma once
// Diagnostics: one line on standard error, "[area] text". Used for failures that have no
// caller to answer. Never log a secret.

#include <fmt/format.h>
#include <string_view>

namespace base {

// Writes "[area] text\n" to standard error in one write, so lines from threads never interleave.
void log_line(std::string_view area, std::string_view text);

template <class... Args> void log(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    log_line(area, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace base
