/*
 * Decides what becomes of one line from the agent: forward it, answer it in the user's place, ask
 * the user, or send the agent a request first. Messages with a method are requests or
 * notifications; the others are matched by id against the requests noted in the session context. A
 * reply that opens a session may be held back while the agent is switched to a mode that asks, and
 * the reply to that switch releases it or turns it into an error. Lines must arrive in the agent's
 * order, because tool calls recorded from updates decide later permission requests.
 */
#include "host/agent/inspect.hpp"

#include "host/agent/auto_answer.hpp"
#include "host/agent/modes.hpp"
#include "host/agent/own_requests.hpp"
#include "host/agent/records.hpp"
#include "host/editor_lines.hpp"
#include "host/jsonrpc.hpp"

#include <algorithm>

namespace vantle::host {

namespace {

using base::json::Json;

const Json* member_of(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The view points into `object`, so it lasts only while that value is alive and unchanged. A
// missing member and one that is not a string both give nullopt, which never equals a text in the
// comparisons below.
std::optional<std::string_view> text_member(const Json& object, std::string_view key) {
    const Json* found = member_of(object, key);
    if (!found || !found->is_string())
        return std::nullopt;
    return found->get_ref<const std::string&>();
}

AgentLineDisposition permission_request(AgentSessionContext& context, const Json& id, const Json& message) {
    const Json* given = member_of(message, "params");
    Json params = given ? *given : Json();
    PermissionRequest request = read_permission_request(params);
    // Tried before the refusal below, so an own tool call is allowed even for an agent that
    // refuses tools.
    if (auto option = auto_answer_permission(context, request))
        return agent_line::Answer{outcome_selected(id, *option)};
    // When the agent offers no reject option, nullopt is passed on and the request is still
    // answered without the user.
    if (context.refusesTools)
        return agent_line::Answer{finish_permission_request(context, id, reject_option(request.options))};
    context.asked_request_ids.insert(jsonrpc::RequestKey(id));
    uint64_t cancel_count = session_cancel_count(context, request.session_id);
    return agent_line::Ask{PermissionAsk{request.session_id, id, std::move(params), cancel_count}};
}

AgentLineDisposition options_response(AgentSessionContext& context, std::string line, const Json& message) {
    const Json* result = member_of(message, "result");
    if (!result || !result->is_object())
        return agent_line::Forward{std::move(line)};
    record_mode_names(context, *result);
    return agent_line::Forward{jsonrpc::value_text(message)};
}

AgentLineDisposition session_response(AgentSessionContext& context, std::string line, Json message,
                                      const Json& id, std::optional<std::string> recorded_session) {
    auto result = message.find("result");
    if (result == message.end() || !result->is_object())
        return agent_line::Forward{std::move(line)};
    // A "sessionId" in the result wins over the one noted with the request. With neither, no
    // switch could be addressed, so the reply passes as it is.
    std::optional<std::string> session = recorded_session;
    if (auto given = text_member(*result, "sessionId"))
        session = std::string(*given);
    if (!session)
        return agent_line::Forward{std::move(line)};
    record_mode_names(context, *result);
    ModeSwitch choice = asking_mode_for(context.agent_kind, *result);
    // The editor's reply waits inside HeldResponse until the agent answers the switch. An empty
    // first field marks a mode switch; the branch below puts the config option's id there, and
    // `switch_confirmed` tells the two apart by it.
    if (const auto* set_mode = std::get_if<mode_switch::SetMode>(&choice.change))
        return agent_line::OwnRequest{request_mode_switch(
            context, *session, HeldResponse{std::nullopt, set_mode->mode_id, id, std::move(message)})};
    if (const auto* set_option = std::get_if<mode_switch::SetConfigOption>(&choice.change))
        return agent_line::OwnRequest{request_mode_switch(
            context, *session,
            HeldResponse{set_option->config_id, set_option->value, id, std::move(message)})};
    if (choice.stuck)
        return agent_line::Forward{jsonrpc::error_line(id, session_not_asking_message)};
    return agent_line::Forward{std::move(line)};
}

// Whether the agent's answer to a switch confirms it; the held message takes the configuration
// options the agent now shows.
bool switch_confirmed(const AgentSessionContext& context, HeldResponse& held, const Json& answer) {
    const Json* result = member_of(answer, "result");
    if (!result)
        return false;
    const Json* config = member_of(*result, "configOptions");
    // Without "configOptions" a plain mode switch counts as confirmed by its result alone, but a
    // config option switch needs to see the new value.
    if (!config)
        return !held.config_id;
    if (held.config_id) {
        if (!config->is_array() || config->empty())
            return false;
        // Id and value must match in the same entry: for id "mode" and value "ask", an entry still
        // showing "auto" leaves the switch unconfirmed.
        bool shown = std::any_of(config->begin(), config->end(), [&](const Json& entry) {
            return text_member(entry, "id") == std::string_view(*held.config_id) &&
                   text_member(entry, "currentValue") == std::string_view(held.mode);
        });
        if (!shown)
            return false;
    }
    // Even a switch that took effect fails if an option of category "mode" still shows a value
    // that does not ask.
    if (config->is_array()) {
        bool still_free = std::any_of(config->begin(), config->end(), [&](const Json& entry) {
            auto current = text_member(entry, "currentValue");
            return text_member(entry, "category") == std::string_view("mode") && current &&
                   non_asking_mode(context.agent_kind, *current);
        });
        if (still_free)
            return false;
        // The held reply predates the switch, so its options would show the editor the old mode.
        if (auto held_result = held.held_message.find("result");
            held_result != held.held_message.end() && held_result->is_object())
            (*held_result)["configOptions"] = *config;
    }
    return true;
}

AgentLineDisposition release(const AgentSessionContext& context, HeldResponse held, const Json& answer) {
    // The error carries the id of the editor's own request, so that request still gets its one
    // reply.
    if (!switch_confirmed(context, held, answer))
        return agent_line::Forward{jsonrpc::error_line(held.editor_request_id, session_not_asking_message)};
    return agent_line::Forward{jsonrpc::value_text(held.held_message)};
}

} // namespace

AgentLineDisposition inspect_agent_message(AgentSessionContext& context, std::string line) {
    // The parsed value owns its texts, so `line` can be moved away below while `message` is still
    // in use.
    std::optional<Json> parsed = base::json::parse_json(line);
    if (!parsed || !parsed->is_object())
        return agent_line::Forward{std::move(line)};
    Json& message = *parsed;
    std::optional<Json> id = jsonrpc::message_id(message);
    std::optional<std::string_view> method = text_member(message, "method");

    // Checked before any id lookup, since the agent numbers its own requests: its request 3 must
    // not pass for the reply to a request 3 sent to it.
    if (method) {
        if (*method == "session/update") {
            const Json* params = member_of(message, "params");
            track_tool_call(context, params ? *params : Json());
        } else if (*method == "session/request_permission" && id) {
            return permission_request(context, *id, message);
        }
        return agent_line::Forward{std::move(line)};
    }
    if (!id)
        return agent_line::Forward{std::move(line)};

    jsonrpc::RequestKey key(*id);
    if (auto held = context.held_responses.find(key); held != context.held_responses.end()) {
        // Moved out before the erase destroys it; with the entry gone, a second reply with this id
        // cannot release it again.
        HeldResponse entry = std::move(held->second);
        context.held_responses.erase(held);
        return release(context, std::move(entry), message);
    }
    if (context.pending_options_requests.erase(key) > 0)
        return options_response(context, std::move(line), message);
    if (auto pending = context.pending_session_requests.find(key);
        pending != context.pending_session_requests.end()) {
        std::optional<std::string> session = std::move(pending->second);
        context.pending_session_requests.erase(pending);
        return session_response(context, std::move(line), std::move(message), *id, std::move(session));
    }
    return agent_line::Forward{std::move(line)};
}

} // namespace vantle::host
