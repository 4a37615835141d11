#pragma once
// The bridge's session with the application's MCP endpoint: opened, reopened and forgotten.

#include "base/error.hpp"
#include "mcp_stdio/bridge_state.hpp"
#include "mcp_stdio/json_text.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace vantle::mcp_stdio::proxy {

// The same session: equal id, port and token. The protocol version does not count.
bool same_session(const BridgeSession& a, const BridgeSession& b);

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
