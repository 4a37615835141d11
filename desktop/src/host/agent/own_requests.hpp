#pragma once
// The host's own requests to an agent, made in its own name on the connection it shares with the
// editor: a switch of a new session into the agent's asking mode. Their ids are "vantle-" and a
// per-agent count, a prefix the editor may not use, so the agent's answers can be told apart.
// The editor's response they hold back waits in `held_responses` under the own id.

#include "base/json_text.hpp"
#include "host/host_processes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantle::host {

namespace jsonrpc {
// {"jsonrpc":"2.0","id":ID,"method":METHOD,"params":PARAMS}, compact, without a line feed.
std::string request_line(const Json& id, std::string_view method, Json params);
} // namespace jsonrpc

inline constexpr std::string_view own_request_prefix = "vantle-";

// "vantle-" and the agent's next count, as a JSON string; the count rises by one.
base::json::Json next_own_request_id(AgentSessionContext& context);

// Stores `held` under `id`. When an equal id is held already, the stored key stays, the record
// is replaced and the old one is handed back.
std::optional<HeldResponse>
insert_pending_own_request(std::unordered_map<jsonrpc::RequestKey, HeldResponse>& held_responses,
                           base::json::Json id, HeldResponse held);

// Asks the agent to switch session `session_id` to `mode`: with "session/set_config_option" of
// `config_id` when there is one, else with "session/set_mode". Holds the editor's response
// (`held.editor_request_id`, `held.held_message`) under the new id and returns the request line.
std::string request_mode_switch(AgentSessionContext& context, const std::string& session_id,
                                HeldResponse held);

} // namespace vantle::host
