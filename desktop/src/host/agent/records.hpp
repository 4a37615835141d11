#pragma once
// The small records the host reads out of an agent's protocol messages: the params of a
// permission request, the params of a session update, and the tool call report inside either.
// They hold only what the host's own decisions need; the message stays with the output task.
//
// Reading never fails a message: a value that does not fit gives the record's empty default.
// Members are matched by exact key, unknown members are skipped, and a record may also come as
// a JSON array of its fields in declared order (JSON-RPC params by position).

#include "base/json_text.hpp"

#include <string>
#include <vector>

namespace vantle::host {

struct PermissionOption {
    std::string option_id; // "optionId", required
    std::string kind;      // "kind"
    bool operator==(const PermissionOption&) const = default;
};

// The params of session/request_permission.
struct PermissionRequest {
    std::string session_id;                // "sessionId"
    base::json::Json tool_call;            // "toolCall", kept whole; null when absent
    std::vector<PermissionOption> options; // "options", in the agent's order
    bool operator==(const PermissionRequest&) const = default;
};

// A tool call object, or the update of a session update.
struct ToolCallReport {
    std::string session_update; // "sessionUpdate"
    std::string tool_call_id;   // "toolCallId"
    bool operator==(const ToolCallReport&) const = default;
};

// The params of session/update.
struct SessionUpdate {
    std::string session_id;  // "sessionId"
    base::json::Json update; // "update", kept whole; null when absent
    bool operator==(const SessionUpdate&) const = default;
};

// `params` is the message's "params", null when the message has none.
PermissionRequest read_permission_request(const base::json::Json& params);
ToolCallReport read_tool_call_report(const base::json::Json& value);
SessionUpdate read_session_update(const base::json::Json& params);

} // namespace vantle::host
