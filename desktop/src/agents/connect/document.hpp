#pragma once
// Another program's configuration document as the merge and its check both read it: where the
// own server entry sits (its name, the names it had before, the container of servers in each
// format) and the readers that take a text as a document.

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <optional>
#include <string_view>

namespace vantle::agents::connect {

inline constexpr std::string_view entry_name = "vantle";
inline constexpr std::string_view old_entry_names[] = {"korvelan", "still-quire"};
inline constexpr std::string_view json_container = "mcpServers";
inline constexpr std::string_view toml_container = "mcp_servers";

// Nothing when the text does not parse, or, in JSON, is not an object at the top level.
std::optional<nlohmann::json> parse_json_object(std::string_view text);
std::optional<toml::table> parse_toml(std::string_view text);

} // namespace vantle::agents::connect
