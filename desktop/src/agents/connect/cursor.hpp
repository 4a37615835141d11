#pragma once
// Cursor installs MCP servers from a deep link carrying the server's configuration; this builds
// that link for the own entry and hands it to the desktop. No file of Cursor's is read or written.

#include "agents/connect/config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::agents::connect {

// Cursor's documented MCP-install link.
inline constexpr std::string_view cursor_install_base = "cursor://anysphere.cursor-deeplink/mcp/install";

// {"command":…,"args":[…]} with no white space.
std::string cursor_config_text(std::string_view own_executable, std::optional<uint16_t> port);

// base "?name=vantle&config=" and the configuration text in padded Base64, form-urlencoded.
std::string cursor_install_link(std::string_view own_executable, std::optional<uint16_t> port);

// Opens the link with the desktop's default handler; its failure is an Io error with the
// opener's text.
base::Result<void> open_cursor_install(std::optional<uint16_t> port, const Surroundings& around = {});

} // namespace vantle::agents::connect
