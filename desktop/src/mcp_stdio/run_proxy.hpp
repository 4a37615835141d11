#pragma once
// The MCP stdio bridge's body.

#include <cstdint>
#include <optional>

namespace vantle::mcp_stdio {

// Relays the MCP client's messages between standard input/output and the running application
// until the client closes its input. Returns the process exit code: 0 after a normal end, 1 when
// the connection cannot be started (after writing "Could not start the MCP connection: ..." to
// standard error).
int run_proxy(std::optional<uint16_t> port);

} // namespace vantle::mcp_stdio
