#include "mcp_stdio/run_proxy.hpp"

#include <cstdio>

namespace vantle::mcp_stdio {

int run_proxy(std::optional<uint16_t>) {
    std::fputs("Could not start the MCP connection: the bridge is not part of this build.\n", stderr);
    return 1;
}

} // namespace vantle::mcp_stdio
