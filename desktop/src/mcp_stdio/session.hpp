#pragma once
// The bridge's session with the application's MCP endpoint, and the record shared by the run
// loop and every relay.

#include "base/error.hpp"
#include "mcp_stdio/fifo_mutex.hpp"
#include "mcp_stdio/http_client.hpp"
#include "mcp_stdio/json_text.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantle::mcp_stdio::proxy {

struct BridgeSession {
    std::optional<std::string> token; // bearer token; none when the instance needs no authentication
    uint16_t port = 0;                // on 127.0.0.1
    std::optional<std::string> session_id;
    std::optional<std::string> protocol_version;
};

// The same session: equal id, port and token. The protocol version does not count.
bool same_session(const BridgeSession& a, const BridgeSession& b);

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

using OpenedSession = std::pair<BridgeSession, std::vector<Json>>;

// Finds the running instance and posts `initialize` to it without session headers. Yields the
// new session and the endpoint's replies, or the failure.
base::Result<OpenedSession> open_session(BridgeState& state, const Json& initialize);

// A copy of the open session; when none is open, one reopened from the remembered initialize.
base::Result<BridgeSession> current_session(BridgeState& state);

// Empties the session slot if it still holds `lost` (another relay may already have reopened).
void forget_session(BridgeState& state, const BridgeSession& lost);

// The client's own initialize: remembered, then a session opened under the session lock; the
// replies, or a -32000 error, go to the client.
void handle_client_initialize(BridgeState& state, const Json& message);

} // namespace vantle::mcp_stdio::proxy
