#pragma once
// The MCP stdio bridge's body.

#include <cstdint>
#include <optional>

namespace base::runtime {
class BlockingPool;
}

namespace vantle::mcp_stdio {

// Relays the MCP client's messages between standard input/output and the running application
// until the client closes its input. Requests are relayed on `relays`; those still running when
// the client's input ends are left to it, so the caller ends the process without destroying the
// pool, whose destructor would wait for them. Returns the process exit code: 0 after a normal
// end, 1 when the connection cannot be started (after writing "Could not start the MCP
// connection: ..." to standard error).
int run_proxy(std::optional<uint16_t> port, base::runtime::BlockingPool& relays);

} // namespace vantle::mcp_stdio
