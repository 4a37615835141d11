#pragma once
// What becomes of one line of an agent's standard output. Most lines go to the editor as they
// came. Session updates teach the host which tool calls go to the application's own MCP server;
// permission requests are answered by the host or become questions to the user, and never reach
// the editor; responses to the editor's session set-up requests are checked for a mode that asks
// (and held back while the host switches the session); responses to session/options teach the
// host the names of the modes.
//
// Runs in the agent's output task under the registry lock, one line at a time, so each line sees
// the context's tables as the previous line (or host_write) left them. Never fails.

#include "host/agent/permission_requests.hpp"
#include "host/host_processes.hpp"

#include <string>
#include <variant>

namespace vantle::host {

inline constexpr std::string_view session_not_asking_message =
    "The session could not start in a mode that asks.";

namespace agent_line {
struct Forward {
    std::string text; // for the editor
};
struct Answer {
    std::string line; // the host's answer to the agent's permission request
};
struct Ask {
    PermissionAsk ask; // a question for the user
};
struct OwnRequest {
    std::string line; // a request the host makes of the agent in its own name
};
} // namespace agent_line

using AgentLineDisposition =
    std::variant<agent_line::Forward, agent_line::Answer, agent_line::Ask, agent_line::OwnRequest>;

AgentLineDisposition inspect_agent_message(AgentSessionContext& context, std::string line);

} // namespace vantle::host
