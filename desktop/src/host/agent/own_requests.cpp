/*
 * Builds the host's own JSON-RPC requests and records what each one holds back. A mode switch
 * takes a fresh id, writes the request line from the held record, then moves that record into the
 * context's table under the same id.
 */
#include "host/agent/own_requests.hpp"

namespace vantle::host {

namespace jsonrpc {

// The id and method pass through `value_text` too, so quotes or other special characters in them
// are escaped.
std::string request_line(const Json& id, std::string_view method, Json params) {
    return R"({"jsonrpc":"2.0","id":)" + value_text(id) + R"(,"method":)" +
           value_text(Json(std::string(method))) + R"(,"params":)" + value_text(params) + "}";
}

} // namespace jsonrpc

base::json::Json next_own_request_id(AgentSessionContext& context) {
    return std::string(own_request_prefix) + std::to_string(context.next_own_request++);
}

std::optional<HeldResponse>
insert_pending_own_request(std::unordered_map<jsonrpc::RequestKey, HeldResponse>& held_responses,
                           base::json::Json id, HeldResponse held) {
    // `try_emplace` leaves `held` unmoved when the key exists, which is why it can still be moved
    // into the old entry below.
    auto [entry, inserted] = held_responses.try_emplace(jsonrpc::RequestKey(std::move(id)), std::move(held));
    if (inserted)
        return std::nullopt;
    return std::exchange(entry->second, std::move(held));
}

std::string request_mode_switch(AgentSessionContext& context, const std::string& session_id,
                                HeldResponse held) {
    // The id and the fields of `held` are read while building the line and moved only afterwards.
    // The record is stored before the line is returned, so it is in place before the caller can
    // send the request.
    base::json::Json id = next_own_request_id(context);
    base::json::Json params = {{"sessionId", session_id}};
    std::string line;
    if (held.config_id) {
        params["configId"] = *held.config_id;
        params["value"] = held.mode;
        line = jsonrpc::request_line(id, "session/set_config_option", std::move(params));
    } else {
        params["modeId"] = held.mode;
        line = jsonrpc::request_line(id, "session/set_mode", std::move(params));
    }
    (void)insert_pending_own_request(context.held_responses, std::move(id), std::move(held));
    return line;
}

} // namespace vantle::host
