#pragma once
// npm's global program folder. Programs installed with `npm install --global` (the agent
// adapters among them) land there, and it is often missing from PATH; it is added to the
// search path only when it is an existing absolute folder that has a dotted part or lies in one
// of the deny paths of the main window's file-system scope.

#include "base/environment.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::agents::lookup {

inline constexpr std::chrono::milliseconds npm_prefix_limit = std::chrono::seconds(5);

// Runs `npm prefix --global` with PATH set to `search` and the cleaned child environment, for at
// most five seconds, and gives the first line of what it printed, trimmed; nothing when it could
// not start, ran too long, printed no line or printed something that is not UTF-8.
std::optional<std::string> npm_global_prefix(const std::string& npm, std::string_view search);

// The first line of npm's output, trimmed; nothing for an empty line or output that is not UTF-8.
std::optional<std::string> prefix_from_output(std::string_view output);

// The prefix's "bin" folder when it is accepted; see above.
std::optional<std::string> npm_global_bin(std::string_view prefix);

// The deny paths of the "fs:scope" permission of a capability text: "$HOME", "$DATA" (APPDATA)
// and "$LOCALDATA" (LOCALAPPDATA) expanded, texts ending in "/**" and other variables left out.
std::vector<std::string> deny_paths_from(std::string_view capability, const std::optional<std::string>& home,
                                         const base::environment::Lookup& variable);

// The deny paths of the embedded main-window capability, built on first use and kept.
const std::vector<std::string>& denied_scope_paths();

} // namespace vantle::agents::lookup
