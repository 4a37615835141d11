#pragma once
// One JSON-RPC message as one HTTP POST to the MCP endpoint, and its answer turned back into
// the messages for the client. Failures come in two kinds: the endpoint or the session is gone
// (the caller finds the application again), or this message failed.

#include "base/error.hpp"
#include "mcp_stdio/bridge_state.hpp"
#include "mcp_stdio/http_client.hpp"
#include "mcp_stdio/json_text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vantle::mcp_stdio::proxy {

struct PostReply {
    std::vector<Json> replies;
    std::optional<std::string> session_id; // the answer's "mcp-session-id", when readable
};

// The kinds of a message's failure.
enum class PostError {
    Lost,   // unreachable, or the session is gone: reopen
    Failed, // anything else
};

std::string endpoint_url(uint16_t port);

// "404 Not Found"; "<unknown status code>" stands in for a reason the HTTP registry lacks.
std::string status_text(long status);

// The JSON values carried by the complete events of an event-stream body.
std::vector<Json> parse_event_stream(std::string_view text);

// Sorts a finished HTTP answer into replies or a failure.
base::Result<PostReply> read_answer(const HttpResponse& response);

base::Result<PostReply> post_message(HttpClient& client, const BridgeSession& session, const Json& message);

// Ends the session at the endpoint (2 s limit); the answer and any failure are ignored.
void delete_session(HttpClient& client, const BridgeSession& session);

} // namespace vantle::mcp_stdio::proxy
