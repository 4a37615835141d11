#pragma once
// An agent's permission request that the host does not answer itself becomes a question to the
// user: the question is asked, the editor is told on the program's `events` channel that it
// waits, a task waits for the answer, tells the editor that the question no longer waits, and
// sends the agent the result. The agent never sees the question's id; the editor never answers
// the agent's request directly.

#include "base/json_text.hpp"
#include "host/agent/records.hpp"
#include "host/host_processes.hpp"
#include "host/permission/answer_channel.hpp"
#include "host/permission/question.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::host {

// One permission request handed over to the user, as the output task read it.
struct PermissionAsk {
    std::string session;       // the request's "sessionId"
    base::json::Json id;       // the agent's request id, used unchanged in the result
    base::json::Json params;   // the request's "params"
    uint64_t cancel_count = 0; // the session's cancel count when the request was read
};

// The result lines for the agent: {"jsonrpc":"2.0","id":ID,"result":{"outcome":{"optionId":
// OPTION,"outcome":"selected"}}} and {"jsonrpc":"2.0","id":ID,"result":{"outcome":{"outcome":
// "cancelled"}}}, without a line feed.
std::string outcome_selected(const base::json::Json& request_id, std::string_view option_id);
std::string outcome_cancelled(const base::json::Json& request_id);

// The request is answered: its id leaves `asked_request_ids`, and the result line is selected
// with `option`, or cancelled without one.
std::string finish_permission_request(AgentSessionContext& context, const base::json::Json& request_id,
                                      const std::optional<std::string>& option);

// The tool call's "title" when it is a text, else empty.
std::string permission_title(const base::json::Json& params);

// The option the agent gets for the user's answer; none means cancelled. A session the editor
// cancelled while the question waited is cancelled whatever the answer.
std::optional<std::string> permission_outcome(const permission::PermissionAnswer& answer,
                                              const std::optional<std::string>& reject,
                                              bool session_cancelled);

// With no registry lock held, after the rest of a chunk went to the editor: asks one question
// per request of the agent `program`, in order, and starts a task that waits for its answer.
void ask_permission_requests(HostApp app, uint32_t program, const std::string& display_name,
                             std::vector<PermissionAsk> asks);

struct PermissionTask {
    std::string title;
    std::string session;
    std::optional<std::string> reject;
    base::json::Json request_id;
    shell::Channel events;
    uint64_t question = 0;
    uint64_t cancel_count = 0;
    uint32_t program = 0;
};

// Waits for the question's answer without holding a thread; then tells the editor the question
// no longer waits and, when the agent is still registered, sends it the result.
void permission_answer_task(HostApp app, PermissionTask task, permission::AnswerReceiver answer);

} // namespace vantle::host
