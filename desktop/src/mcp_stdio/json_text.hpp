#pragma once
// JSON as the bridge reads and writes it. nlohmann's object map keeps members sorted by name
// (byte order) and keeps the last of a repeated name, so every message the bridge writes or
// posts comes out compact with its members in ascending name order.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantle::mcp_stdio {

using Json = nlohmann::json;

// Exactly one JSON value with only JSON white space around it. No byte-order mark, and at most
// 128 levels of nesting: writing a value out recurses, and a deeper one could exhaust the stack.
std::optional<Json> parse_json(std::string_view text);

// Compact text without white space.
std::string to_compact(const Json& value);

} // namespace vantle::mcp_stdio
