#pragma once
// What the bridge writes: JSON lines for the MCP client on standard output, and plain lines
// (without an area tag) for the person on standard error.

#include "mcp_stdio/json_text.hpp"

#include <cstdint>
#include <string_view>

namespace vantle::mcp_stdio::proxy {

struct BridgeState;

// One compact JSON line on standard output under the state's output lock. A failed write is
// reported on standard error and otherwise ignored.
void write_client_line(BridgeState& state, const Json& message);

// {"error":{"code":code,"message":text},"id":id,"jsonrpc":"2.0"}
Json jsonrpc_error(const Json& id, int64_t code, std::string_view text);

// One line on standard error, written in a single call.
void write_error_line(std::string_view text);

} // namespace vantle::mcp_stdio::proxy
