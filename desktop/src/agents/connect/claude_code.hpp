#pragma once
// Which earlier names of the own server entry Claude Code still holds. Claude Code's file is
// only read here; entries are removed through Claude Code's own command line, which accepts
// only a name this list holds.

#include "agents/connect/config.hpp"

#include <string>
#include <vector>

namespace vantle::agents::connect {

inline constexpr size_t claude_code_file_limit = 67'108'864;

// "korvelan", then "still-quire", each only when its entry under the top-level "mcpServers" of
// Claude Code's ".claude.json" is this program's own. Never fails: any problem gives [].
std::vector<std::string> read_claude_code_entries(const Surroundings& around = {});

} // namespace vantle::agents::connect
