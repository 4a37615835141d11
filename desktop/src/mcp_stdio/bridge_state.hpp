#pragma once
// What the bridge keeps while it runs, shared by the run loop and every relay: the HTTP client,
// the open session with the application's MCP endpoint, the client's initialize, and the locks
// over them and over standard output.

#include "mcp_stdio/fifo_mutex.hpp"
#include "mcp_stdio/http_client.hpp"
#include "mcp_stdio/json_text.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantle::mcp_stdio::proxy {

// Where one session's messages go, and with what.
struct BridgeSession {
    std::optional<std::string> token; // bearer token; none when the instance needs no authentication
    uint16_t port = 0;                // on 127.0.0.1
    std::optional<std::string> session_id;
    std::optional<std::string> protocol_version;
};

struct BridgeState {
    std::unique_ptr<HttpClient> client;
    // The client's latest initialize request. Lock order: session_lock before initialize_lock.
    FifoMutex initialize_lock;
    std::optional<Json> initialize;
    // Held across a whole opening or reopening, so concurrent relays cause one reopening.
    FifoMutex session_lock;
    std::optional<BridgeSession> session;
    // Held for one write to standard output, so lines from concurrent relays never interleave.
    std::mutex output;
    std::optional<uint16_t> port;
};

} // namespace vantle::mcp_stdio::proxy
