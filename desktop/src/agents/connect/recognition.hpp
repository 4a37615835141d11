#pragma once
// Whether a server entry found in another client's configuration is this program's own: it
// starts this program's launcher in the bridge form, or names the running application's local
// MCP endpoint. Recognition never fails; anything malformed is simply not own.

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::agents::connect {

// The entry as the program writes it: its executable and the launcher arguments.
struct ServerEntry {
    std::string command;
    std::vector<std::string> args;
};

inline constexpr uint16_t default_mcp_port = 7600;

// An optional "+" then one or more digits with a value of at most 65535, leading zeros allowed.
std::optional<uint16_t> read_port(std::string_view text);

// ["mcp"], or ["mcp", "--port", P] with P a port above 0.
bool is_launcher_args(const std::vector<std::string>& args);

bool is_own_server_entry(const std::optional<std::string>& command,
                         const std::optional<std::vector<std::string>>& args,
                         const std::optional<std::string>& url, const ServerEntry& launcher);

// The entry's "command", "args" and "url"; a member of another kind counts as absent.
bool is_own_json_entry(const nlohmann::json& entry, const ServerEntry& launcher);
bool is_own_toml_entry(const toml::node& entry, const ServerEntry& launcher);

} // namespace vantle::agents::connect
