/*
 * Writes the bridge's two output streams: compact JSON lines on standard output and plain text on
 * standard error.
 */
#include "mcp_stdio/client_output.hpp"

#include "base/files.hpp"
#include "mcp_stdio/bridge_state.hpp"

#include <unistd.h>

namespace vantle::mcp_stdio::proxy {

void write_client_line(BridgeState& state, const Json& message) {
    std::string line = to_compact(message);
    line += '\n';
    bool written;
    {
        // The line, newline included, is built before locking and a failure is reported after
        // unlocking, so the lock covers just the write.
        std::lock_guard lock(state.output);
        written = base::files::write_all(STDOUT_FILENO, line);
    }
    if (!written)
        write_error_line("Could not write to the MCP client.");
}

Json jsonrpc_error(const Json& id, int64_t code, std::string_view text) {
    return Json{{"error", Json{{"code", code}, {"message", text}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

void write_error_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    base::files::write_all(STDERR_FILENO, line);
}

} // namespace vantle::mcp_stdio::proxy
