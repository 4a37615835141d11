#pragma once
// What becomes of each line the editor writes to an agent or to the harness: it goes on, the
// host answers in the program's place (or drops it), it waits for a mode question, or it goes
// on as a session's cancel. The rules keep the host's own request ids ("vantle-…") out of the
// editor's hands, give sessions only HTTP MCP servers and the agent's own folder, and hold a
// switch to a mode that never asks until the user allows it. Run under the registry lock.

#include "base/error.hpp"
#include "host/host_processes.hpp"
#include "host/jsonrpc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantle::host {

namespace line_outcome {
struct Forward {
    std::string line;
};
// The reply goes to the editor as a stdout event; none drops the line without a word.
struct Answer {
    std::optional<std::string> reply;
};
struct Ask {
    std::string line;
    std::optional<jsonrpc::Json> request_id;
    std::string session;
    std::string mode;
    uint64_t count = 0;
};
struct Cancel {
    std::string line;
    std::string session;
};
} // namespace line_outcome
using EditorLineOutcome =
    std::variant<line_outcome::Forward, line_outcome::Answer, line_outcome::Ask, line_outcome::Cancel>;

EditorLineOutcome agent_line_outcome(std::string line, AgentSessionContext& context);
EditorLineOutcome harness_line_outcome(std::string line);

// The session set-up rules for an agent: only "http" and "sse" servers, the reserved names for
// the own server at "http://127.0.0.1:{port}/mcp", then "cwd" and "_meta" set. The refusal
// message leaves the params unchanged.
base::Result<void> rewrite_session_new(const AgentSessionContext& context, jsonrpc::Json& params);

namespace harness {
// {"error":MESSAGE,"id":ID,"type":"response"}, without a line feed.
std::string error_response(const jsonrpc::Json& id, std::string_view message);
} // namespace harness

// The mode values that never ask, by agent.
bool non_asking_mode(AgentKind agent, std::string_view mode);
// The agent's own name for the mode value, else the value.
std::string mode_label(const AgentSessionContext& context, std::string_view mode);
uint64_t session_cancel_count(const AgentSessionContext& context, std::string_view session);
void count_session_cancel(AgentSessionContext& context, std::string_view session);

} // namespace vantle::host
