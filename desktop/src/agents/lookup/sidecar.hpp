#pragma once
// The product's sidecar programs (the MCP server and the harness) ship beside this program's
// executable; this finds them there, and answers the two MCP launcher commands.

#include "base/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::agents::lookup {

inline constexpr std::string_view mcp_sidecar_name = "vantle-mcp";
inline constexpr std::string_view harness_sidecar_name = "vantle-harness";

// The folder of the running executable (/proc/self/exe), when the system can tell.
std::optional<std::string> executable_folder();

// `name` in the executable's folder when it is a regular file there (links followed; the link's
// own path is given). Whether it may be executed is not looked at.
std::optional<std::string> find_mcp_sidecar(std::string_view name);

// {"available", "path", "searched"} as compact JSON.
std::string mcp_lookup();

// {"path", "temporary"} as compact JSON, or the sentence to reject with.
base::Result<std::string> mcp_launcher();

} // namespace vantle::agents::lookup
