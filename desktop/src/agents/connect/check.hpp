#pragma once
// The check every merge result passes before anyone sees or writes it: the edited text must
// hold the own entry in exactly its own form, and with the own entries set aside the current
// and the edited documents must be equal, so nothing else the user wrote changes.

#include "agents/connect/config.hpp"
#include "agents/connect/document.hpp"
#include "agents/connect/recognition.hpp"

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <optional>
#include <string_view>

namespace vantle::agents::connect {

// Removes "vantle" whatever it holds, and the old names when they are own for `launcher`;
// a container left empty goes too. A JSON document that is not an object is left alone.
void strip_own_entries(nlohmann::json& document, const ServerEntry& launcher);
void strip_own_entries(toml::table& document, const ServerEntry& launcher);

// Succeeds, or fails with NotValid (the format's name) or OnlyOwnEntry (the launcher reason or
// the other-settings reason). An absent or blank current text is an empty document.
base::Result<void> check_server_entry(ConfigFormat format, std::optional<std::string_view> current,
                                      std::string_view new_text, std::string_view own_executable);

} // namespace vantle::agents::connect
