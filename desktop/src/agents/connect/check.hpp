#pragma once
// The check every merge result passes before anyone sees or writes it: the edited text must
// hold the own entry in exactly its own form, and with the own entries set aside the current
// and the edited documents must be equal, so nothing else the user wrote changes.

#include "agents/connect/config.hpp"
#include "agents/connect/recognition.hpp"

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <optional>
#include <string_view>

namespace vantle::agents::connect {

inline constexpr std::string_view entry_name = "vantle";
inline constexpr std::string_view old_entry_names[] = {"korvelan", "still-quire"};
inline constexpr std::string_view json_container = "mcpServers";
inline constexpr std::string_view toml_container = "mcp_servers";

// Removes "vantle" whatever it holds, and the old names when they are own for `launcher`;
// a container left empty goes too. A JSON document that is not an object is left alone.
void strip_own_entries(nlohmann::json& document, const ServerEntry& launcher);
void strip_own_entries(toml::table& document, const ServerEntry& launcher);

// Succeeds, or fails with NotValid (the format's name) or OnlyOwnEntry (the launcher reason or
// the other-settings reason). An absent or blank current text is an empty document.
base::Result<void> check_server_entry(ConfigFormat format, std::optional<std::string_view> current,
                                      std::string_view new_text, std::string_view own_executable);

// The readers the check uses: nothing when the text does not parse, or, in JSON, is not an
// object at the top level.
std::optional<nlohmann::json> parse_json_object(std::string_view text);
std::optional<toml::table> parse_toml(std::string_view text);

} // namespace vantle::agents::connect
