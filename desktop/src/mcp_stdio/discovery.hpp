#pragma once
// Finding the running application: the MCP server it starts announces itself with a discovery
// file in a per-user folder; the bridge reads the candidates, newest first, and takes the first
// whose port accepts a connection.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::mcp_stdio::proxy {

struct DiscoveredServer {
    uint16_t port = 0;
    std::optional<std::string> token; // none when the file says no authentication is required
    bool operator==(const DiscoveredServer&) const = default;
};

// The contents of one discovery file, before the token is chosen.
struct DiscoveryFile {
    uint16_t http_port = 0;
    bool auth_required = false;
    std::optional<std::string> auth_token;
    std::optional<std::string> client_token;
};

// The object form {"httpPort","authRequired","authToken","clientToken"} or the array form
// [httpPort, authRequired, authToken?, clientToken?]; nothing for an invalid text.
std::optional<DiscoveryFile> parse_discovery_file(std::string_view text);

// "mcp.json", or "mcp-" with one or more ASCII digits and ".json".
bool is_discovery_file_name(std::string_view name);

// "$XDG_RUNTIME_DIR/korvelan" when that is set and not empty, else ".korvelan" in HOME (or in
// USERPROFILE when HOME is unset); nothing when neither is set.
std::optional<std::filesystem::path> discovery_folder();

// With a port: the one file named for it. Without: every recognised name in the folder, in
// listing order.
std::vector<std::filesystem::path> discovery_candidates(const std::optional<std::filesystem::path>& folder,
                                                        std::optional<uint16_t> port);

struct DiscoveryRecord {
    timespec modified{};
    DiscoveredServer server;
};

// Nothing for a file that cannot be used: unreadable, not UTF-8, invalid, port 0, another port
// than the one asked for, authentication without a token, not owned by this user, writable by
// group or others, or in a folder that others may write without the sticky bit (another user
// could otherwise collect our traffic and token).
std::optional<DiscoveryRecord> read_discovery_file(const std::filesystem::path& path,
                                                   std::optional<uint16_t> port);

// Whether a TCP connection to 127.0.0.1:port is established within `limit_ms`.
bool probe_port(uint16_t port, int limit_ms);

// Reads the candidates, sorts them newest first (stable) and answers with the first live one.
std::optional<DiscoveredServer> discover_server(std::optional<uint16_t> port,
                                                const std::vector<std::filesystem::path>& candidates);

// The whole discovery, from the environment on. Reports nothing: no answer means no live endpoint.
std::optional<DiscoveredServer> discover_task(std::optional<uint16_t> port);

} // namespace vantle::mcp_stdio::proxy
