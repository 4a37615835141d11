#pragma once
// The MCP client token: what an MCP client presents as its bearer token to the MCP server that
// the application starts. It is derived from the server's auth token, so the server, the agent
// host and the stdio bridge each compute it on their own and agree without passing it around.

#include <string>
#include <string_view>

namespace vantle::host {

// The HMAC message. These exact 30 bytes are built into the MCP server as well; changing them
// breaks every client token.
inline constexpr std::string_view CLIENT_TOKEN_LABEL = "vantle-mcp-client-token-v1-key";
static_assert(CLIENT_TOKEN_LABEL.size() == 30);

// HMAC-SHA256 keyed by the auth token's text (its characters, not the bytes a hex text encodes)
// over CLIENT_TOKEN_LABEL, as 64 lower-case hexadecimal digits. Never fails.
std::string client_token_for(std::string_view auth_token);

} // namespace vantle::host
