/*
 * Carries a permission request from question to result line. Each request is read, asked and
 * checked against a cancel that came meanwhile, then announced to the editor and handed to a
 * waiting task. Once the answer arrives, a separate job withdraws the announcement, looks the
 * program up again under the registry lock and writes the result to the agent. The session's
 * cancel count, taken when the request was read, travels along so that the job can detect a later
 * cancel.
 */
#include "host/agent/permission_requests.hpp"

#include "host/agent/auto_answer.hpp"
#include "host/editor_lines.hpp"
#include "host/host_event.hpp"
#include "host/jsonrpc.hpp"
#include "host/lines.hpp"
#include "host/permission/permissions.hpp"

#include "base/runtime.hpp"

namespace vantle::host {

using base::json::Json;

std::string outcome_selected(const Json& request_id, std::string_view option_id) {
    Json outcome = {{"outcome", {{"optionId", std::string(option_id)}, {"outcome", "selected"}}}};
    return jsonrpc::result_line(request_id, outcome);
}

std::string outcome_cancelled(const Json& request_id) {
    Json outcome = {{"outcome", {{"outcome", "cancelled"}}}};
    return jsonrpc::result_line(request_id, outcome);
}

std::string finish_permission_request(AgentSessionContext& context, const Json& request_id,
                                      const std::optional<std::string>& option) {
    // Erasing an id that is not in the set does nothing.
    context.asked_request_ids.erase(jsonrpc::RequestKey(request_id));
    return option ? outcome_selected(request_id, *option) : outcome_cancelled(request_id);
}

// Only object params are looked into, so params sent as an array give an empty title even though
// `read_permission_request` accepts them.
std::string permission_title(const Json& params) {
    if (!params.is_object())
        return {};
    auto tool_call = params.find("toolCall");
    if (tool_call == params.end() || !tool_call->is_object())
        return {};
    auto title = tool_call->find("title");
    if (title == tool_call->end() || !title->is_string())
        return {};
    return title->get<std::string>();
}

std::optional<std::string> permission_outcome(const permission::PermissionAnswer& answer,
                                              const std::optional<std::string>& reject,
                                              bool session_cancelled) {
    // Checked first, so a cancelled session overrides even an option the user has chosen.
    if (session_cancelled)
        return std::nullopt;
    if (const auto* chosen = std::get_if<permission::answer::Chosen>(&answer))
        return chosen->option;
    // A refusal selects the agent's own reject option; when `reject` is empty, the request ends as
    // cancelled instead.
    if (std::holds_alternative<permission::answer::Refused>(answer))
        return reject;
    return std::nullopt;
}

void ask_permission_requests(HostApp app, uint32_t program, const std::string& display_name,
                             std::vector<PermissionAsk> asks) {
    for (PermissionAsk& ask : asks) {
        PermissionTask task;
        // The title and the reject option must be read before `ask.params` is moved into the
        // question below.
        task.title = permission_title(ask.params);
        task.reject = reject_option(read_permission_request(ask.params).options);
        task.session = ask.session;
        task.request_id = ask.id;
        task.cancel_count = ask.cancel_count;
        task.program = program;
        auto asked = permission::ask(app.permissions, app.events,
                                     permission::question::Tool{display_name, std::move(ask.params)}, program,
                                     ask.session);
        task.question = asked.id;
        // The editor may have cancelled the session between the reading and the asking.
        if (!session_still_current(app.processes, program, ask.session, ask.cancel_count))
            permission::settle_by_id(app.permissions, app.events, permission::answer::Cancelled{}, asked.id);
        {
            // The lock covers just the lookup and the copy of the channel; it is released before
            // the editor is told and the waiting task starts.
            std::lock_guard lock(app.processes.registry_lock);
            auto found = app.processes.processes.find(program);
            // A program that left the registry was forgotten, which cancelled its questions.
            if (found == app.processes.processes.end())
                continue;
            task.events = found->second.events;
        }
        // Sent before the wait begins, so the matching event with false follows it even when the
        // question is already settled, as after the cancel above.
        send_host_event(task.events, host_event::Permission{task.question, task.title, true});
        permission_answer_task(app, std::move(task), std::move(asked.answer));
    }
}

void permission_answer_task(HostApp app, PermissionTask task, permission::AnswerReceiver answer) {
    // Copied out first, because `task` is moved into the callback within the same call that needs
    // the question id.
    uint64_t question = task.question;
    // The answer may come on a thread that holds the registry lock (a session's cancel), so the
    // rest runs as a job of its own.
    permission::wait_answer(
        app.permissions, app.events, app.runtime, question, std::move(answer),
        [app, task = std::move(task)](permission::PermissionAnswer outcome) mutable {
            app.runtime.spawn_blocking([app, task = std::move(task), outcome = std::move(outcome)] {
                // Sent before the registry lookup, so the editor's question is withdrawn even if
                // the program has gone by now.
                send_host_event(task.events, host_event::Permission{task.question, task.title, false});
                std::lock_guard lock(app.processes.registry_lock);
                auto found = app.processes.processes.find(task.program);
                if (found == app.processes.processes.end())
                    return;
                // The lookup is by number alone, and an entry of another kind has no agent context
                // to answer from.
                auto* agent = std::get_if<program_kind::Agent>(&found->second.kind);
                if (!agent)
                    return;
                // If the count was 2 when the request was read and is 3 now, the session was
                // cancelled in between and the agent gets the cancelled result.
                bool cancelled = session_cancel_count(agent->context, task.session) != task.cancel_count;
                std::optional<std::string> option = permission_outcome(outcome, task.reject, cancelled);
                // Dropping the request id and writing the result happen under one hold of the
                // registry lock, so no other holder sees the state between them.
                std::string line = finish_permission_request(agent->context, task.request_id, option);
                (void)write_line_to_program(found->second.input.writer, lines::join_lines({std::move(line)}),
                                            StopOnFailure::Yes);
            });
        });
}

} // namespace vantle::host
