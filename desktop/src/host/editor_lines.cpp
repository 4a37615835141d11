/*
 * Decides what becomes of a line the editor sends towards an agent or the harness: forward it,
 * answer it here, ask first, or treat it as a cancel. agent_line_outcome turns back reserved ids,
 * rewrites session setup and checks mode changes, while harness_line_outcome examines only the
 * servers of a session.create. Both return an EditorLineOutcome and send nothing themselves. The
 * agent path also updates AgentSessionContext with pending request ids and cancel counts, so the
 * outcome of one line can depend on those before it; the harness path keeps no state.
 */
#include "host/editor_lines.hpp"

#include "base/url.hpp"

#include <fmt/format.h>

namespace vantle::host {

namespace {

using Json = jsonrpc::Json;
namespace outcome = line_outcome;

constexpr std::string_view own_ids_message = "Request ids starting with vantle- are the app's own.";

struct SessionRequest {
    // Empty both when no session was named and when the params could not be read.
    std::string session;
    std::optional<std::string> mode_id;
    // Can hold JSON null, which is not the same as having no value.
    std::optional<Json> value;
};

// sessionId (text), modeId (text or null), value (any): an object, or an array of at most three
// in that order; anything else gives the defaults.
SessionRequest read_session_request(const std::optional<Json>& params) {
    SessionRequest request;
    if (!params)
        return request;
    // A null pointer stands for an absent member and is accepted, but a present member of the
    // wrong type fails the whole read: {"sessionId": "s1", "modeId": 5} loses "s1" as well and
    // ends as the defaults.
    auto take = [](const Json* session, const Json* mode,
                   const Json* value) -> std::optional<SessionRequest> {
        SessionRequest read;
        if (session) {
            if (!session->is_string())
                return std::nullopt;
            read.session = session->get<std::string>();
        }
        if (mode && !mode->is_null()) {
            if (!mode->is_string())
                return std::nullopt;
            read.mode_id = mode->get<std::string>();
        }
        if (value)
            read.value = *value;
        return read;
    };
    std::optional<SessionRequest> read;
    if (params->is_object()) {
        auto find = [&](const char* key) -> const Json* {
            auto it = params->find(key);
            return it == params->end() ? nullptr : &*it;
        };
        read = take(find("sessionId"), find("modeId"), find("value"));
    } else if (params->is_array() && params->size() <= 3) {
        // Positions past the end read as absent, so ["s1"] gives a session with no mode and no
        // value.
        auto at = [&](size_t i) -> const Json* { return i < params->size() ? &(*params)[i] : nullptr; };
        read = take(at(0), at(1), at(2));
    }
    return read.value_or(request);
}

bool is_session_setup(std::string_view method) {
    return method == "session/new" || method == "session/load" || method == "session/fork" ||
           method == "session/resume";
}

// Forwards a mode change unless the mode is one in which this agent stops asking; then the line is
// held in an Ask. The cancel count in it is a snapshot, which can later be compared with
// session_cancel_count to tell whether the session was cancelled in the meantime.
EditorLineOutcome mode_check(std::string line, const Json& message, AgentSessionContext& context,
                             const std::string& session, const std::string& mode) {
    if (!non_asking_mode(context.agent_kind, mode))
        return outcome::Forward{std::move(line)};
    return outcome::Ask{std::move(line), jsonrpc::message_id(message), session, mode_label(context, mode),
                        session_cancel_count(context, session)};
}

// A reserved name must be exactly the own server's, at its address on the current port.
bool reserved_entry_passes(std::string_view name, std::string_view url, uint16_t port) {
    for (std::string_view reserved : {std::string_view("vantle"), std::string_view("korvelan")}) {
        // A reserved name followed by an underscore is caught too: "vantle_x" counts as reserved,
        // "vantlex" does not. The size test keeps the index within the name.
        bool named = name == reserved || (name.starts_with(reserved) && name.size() > reserved.size() &&
                                          name[reserved.size()] == '_');
        if (!named)
            continue;
        // The underscore forms fail here whatever their url, since only the exact name can pass.
        // Port 0 means there is no own server to match, so reserved names are then refused as
        // well.
        if (name != reserved || port == 0 || url != fmt::format("http://127.0.0.1:{}/mcp", port))
            return false;
    }
    return true;
}

// A missing member, a member that is not text and a non-object all give empty text, so callers can
// compare or print the result without a check.
std::string text_member(const Json& object, const char* key) {
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The harness's servers from a session.create's params, or nothing when they cannot be read.
struct HarnessServer {
    // True for any command other than null, whatever its type, since its presence alone is enough
    // for a refusal.
    bool has_command = false;
    std::optional<std::string> url;
};
// The params, the configuration and each entry may be an object or a positional array; the server
// map itself must be an object. An empty result means the session names no servers and may go on,
// while nullopt makes harness_line_outcome refuse it.
std::optional<std::map<std::string, HarnessServer>> read_harness_servers(const Json& params) {
    // CreateParams: {"configuration": …} or [configuration]; missing means no servers.
    const Json* configuration = nullptr;
    if (params.is_object()) {
        if (auto it = params.find("configuration"); it != params.end())
            configuration = &*it;
    } else if (params.is_array()) {
        if (params.size() > 1)
            return std::nullopt;
        if (!params.empty())
            configuration = &params[0];
    } else {
        // Null params land here too, so a session.create without params counts as unreadable, not
        // as free of servers.
        return std::nullopt;
    }
    std::map<std::string, HarnessServer> servers;
    if (!configuration)
        return servers;
    const Json* map = nullptr;
    if (configuration->is_object()) {
        if (auto it = configuration->find("mcpServers"); it != configuration->end())
            map = &*it;
    } else if (configuration->is_array()) {
        if (configuration->size() > 1)
            return std::nullopt;
        if (!configuration->empty())
            map = &(*configuration)[0];
    } else {
        return std::nullopt;
    }
    if (!map)
        return servers;
    // A null mcpServers is present but no object, so it is unreadable, unlike a missing one.
    if (!map->is_object())
        return std::nullopt;
    for (const auto& [name, entry] : map->items()) {
        const Json* command = nullptr;
        const Json* url = nullptr;
        if (entry.is_object()) {
            if (auto it = entry.find("command"); it != entry.end())
                command = &*it;
            if (auto it = entry.find("url"); it != entry.end())
                url = &*it;
        } else if (entry.is_array()) {
            // The positional order is command, then url: [null, "u"] is a server with a url and no
            // command.
            if (entry.size() > 2)
                return std::nullopt;
            if (entry.size() > 0)
                command = &entry[0];
            if (entry.size() > 1)
                url = &entry[1];
        } else {
            return std::nullopt;
        }
        HarnessServer server;
        server.has_command = command && !command->is_null();
        if (url && !url->is_null()) {
            if (!url->is_string())
                return std::nullopt;
            server.url = url->get<std::string>();
        }
        servers[name] = std::move(server);
    }
    return servers;
}

} // namespace

// Mode ids are matched exactly and per agent: "yolo" counts for GeminiCli but not for Codex. An
// agent without a case here has no such mode.
bool non_asking_mode(AgentKind agent, std::string_view mode) {
    switch (agent) {
    case AgentKind::ClaudeCode:
        return mode == "auto" || mode == "bypassPermissions";
    case AgentKind::Codex:
        return mode == "agent-full-access";
    case AgentKind::GeminiCli:
        return mode == "yolo";
    default:
        return false;
    }
}

// Falls back to the id itself, so a mode without a known name still has a label.
std::string mode_label(const AgentSessionContext& context, std::string_view mode) {
    auto it = context.mode_names.find(std::string(mode));
    return it == context.mode_names.end() ? std::string(mode) : it->second;
}

// An unknown session counts as 0, and find adds no entry for it.
uint64_t session_cancel_count(const AgentSessionContext& context, std::string_view session) {
    auto it = context.cancel_counts.find(std::string(session));
    return it == context.cancel_counts.end() ? 0 : it->second;
}

void count_session_cancel(AgentSessionContext& context, std::string_view session) {
    ++context.cancel_counts[std::string(session)];
}

// Both loops over the servers finish before params is touched, so a refusal leaves params as it
// was.
base::Result<void> rewrite_session_new(const AgentSessionContext& context, Json& params) {
    auto servers = params.find("mcpServers");
    if (servers != params.end() && servers->is_array()) {
        for (const Json& entry : *servers) {
            // `contains` has to come first, because [] on a const JSON object must not be given a
            // missing key. An entry without a type is refused like one of the wrong type.
            bool http = entry.is_object() && entry.contains("type") &&
                        (entry["type"] == "http" || entry["type"] == "sse");
            if (!http)
                return base::fail(fmt::format("Only HTTP MCP servers can be given to an agent, not {}.",
                                              text_member(entry, "name")));
        }
        // Loaded once, so that all entries are compared with the same port.
        uint16_t port = context.mcp_port ? context.mcp_port->load() : 0;
        for (const Json& entry : *servers) {
            std::string name = text_member(entry, "name");
            if (!reserved_entry_passes(name, text_member(entry, "url"), port))
                return base::fail(fmt::format("Only Vantle's own MCP server can be named {}.", name));
        }
    }
    // The editor's own cwd and _meta are replaced whole, not merged.
    params["cwd"] = context.workspace;
    params["_meta"] = Json{{"claudeCode",
                            {{"options",
                              {{"allowedTools", Json::array({"mcp__vantle", "mcp__korvelan"})},
                               {"thinking", {{"type", "adaptive"}, {"display", "summarized"}}}}}}}};
    return {};
}

namespace harness {

std::string error_response(const Json& id, std::string_view message) {
    return jsonrpc::value_text(Json{{"error", message}, {"id", id}, {"type", "response"}});
}

} // namespace harness

EditorLineOutcome agent_line_outcome(std::string line, AgentSessionContext& context) {
    // A JSON array parses but is turned away as well, because the code below looks members up by
    // name.
    auto parsed = base::json::parse_json(line);
    if (!parsed || !parsed->is_object())
        return outcome::Answer{};
    Json& message = *parsed;
    auto id = jsonrpc::message_id(message);
    auto method_member = jsonrpc::member(message, "method");
    // Without a text method the message is taken for a response. One whose id is in
    // asked_request_ids is not passed on; other responses go through unchanged.
    if (!method_member || !method_member->is_string()) {
        if (id && context.asked_request_ids.contains(jsonrpc::RequestKey(*id)))
            return outcome::Answer{};
        return outcome::Forward{std::move(line)};
    }
    // Numeric ids skip this test. An id such as "vantle-7" is answered with an error before the
    // method is looked at or anything is recorded in the context.
    if (id && id->is_string() && id->get_ref<const std::string&>().starts_with("vantle-"))
        return outcome::Answer{jsonrpc::error_line(*id, own_ids_message)};
    std::string method = method_member->get<std::string>();

    if (is_session_setup(method)) {
        auto params = message.find("params");
        if (params == message.end() || !params->is_object()) {
            // Without an id there is no request to address an error to, so the outcome is an empty
            // Answer; the refusal below does the same.
            if (!id)
                return outcome::Answer{};
            return outcome::Answer{jsonrpc::error_line(*id, "A session request needs parameters.")};
        }
        Json rewritten = *params;
        if (auto refused = rewrite_session_new(context, rewritten); !refused) {
            if (!id)
                return outcome::Answer{};
            return outcome::Answer{jsonrpc::error_line(*id, refused.error().message)};
        }
        // Recorded only after the rewrite is accepted, so a refused request leaves no pending
        // entry. A load of "s1" stores "s1"; a request without a sessionId stores an empty
        // optional.
        if (id) {
            std::optional<std::string> session;
            if (auto it = rewritten.find("sessionId"); it != rewritten.end() && it->is_string())
                session = it->get<std::string>();
            context.pending_session_requests[jsonrpc::RequestKey(*id)] = session;
        }
        *params = std::move(rewritten);
        // `params` refers into `message`, so serialising the message carries the rewritten params
        // in place of the incoming text.
        return outcome::Forward{jsonrpc::value_text(message)};
    }
    if (method == "session/options") {
        auto params = message.find("params");
        // Params that are missing or not an object stay as they are, and the request is still
        // recorded and forwarded.
        if (params != message.end() && params->is_object())
            (*params)["cwd"] = context.workspace;
        if (id)
            context.pending_options_requests.insert(jsonrpc::RequestKey(*id));
        return outcome::Forward{jsonrpc::value_text(message)};
    }
    if (method == "session/cancel") {
        auto request = read_session_request(jsonrpc::message_params(message));
        // Counted before the outcome is returned, so an Ask made later for this session carries
        // the raised count.
        count_session_cancel(context, request.session);
        return outcome::Cancel{std::move(line), request.session};
    }
    if (method == "session/set_mode") {
        auto request = read_session_request(jsonrpc::message_params(message));
        return mode_check(std::move(line), message, context, request.session, request.mode_id.value_or(""));
    }
    if (method == "session/set_config_option") {
        auto request = read_session_request(jsonrpc::message_params(message));
        // Which option is being set is not looked at: for ClaudeCode, any option given the text
        // "auto" is treated as a mode change. A value that is not text becomes an empty mode.
        std::string mode =
            request.value && request.value->is_string() ? request.value->get<std::string>() : "";
        return mode_check(std::move(line), message, context, request.session, mode);
    }
    return outcome::Forward{std::move(line)};
}

EditorLineOutcome harness_line_outcome(std::string line) {
    auto parsed = base::json::parse_json(line);
    if (!parsed)
        return outcome::Answer{};
    // All three start as null, and a missing member leaves them so; an error response then carries
    // a null id.
    Json method, params, id;
    if (parsed->is_object()) {
        if (auto it = parsed->find("method"); it != parsed->end())
            method = *it;
        if (auto it = parsed->find("params"); it != parsed->end())
            params = *it;
        if (auto it = parsed->find("id"); it != parsed->end())
            id = *it;
    } else if (parsed->is_array()) {
        // The positional order is params, method, id, which differs from the order in which the
        // object form is read above.
        if (parsed->size() > 0)
            params = (*parsed)[0];
        if (parsed->size() > 1)
            method = (*parsed)[1];
        if (parsed->size() > 2)
            id = (*parsed)[2];
    } else {
        return outcome::Answer{};
    }
    if (!method.is_null() && !method.is_string())
        return outcome::Answer{};
    // A null method also differs from this name, so a message without a method is forwarded
    // unchanged.
    if (method != "session.create")
        return outcome::Forward{std::move(line)};
    constexpr std::string_view unreadable = "The session's MCP servers could not be read.";
    auto servers = read_harness_servers(params);
    if (!servers)
        return outcome::Answer{harness::error_response(id, unreadable)};
    // The map is ordered by name, so of several unfit servers the first in that order is named in
    // the answer.
    for (const auto& [name, server] : *servers) {
        // A server with both a command and a url is refused, and so is one with neither.
        bool passes = !server.has_command && server.url;
        if (passes) {
            // The url is read only after `passes` has shown it is set. One that cannot be parsed
            // fails just like one with another scheme.
            auto url = base::url::Url::parse(*server.url);
            passes = url && (url->scheme() == "http" || url->scheme() == "https");
        }
        if (!passes)
            return outcome::Answer{harness::error_response(
                id, fmt::format("Only HTTP MCP servers can be given to the harness, not {}.", name))};
    }
    return outcome::Forward{std::move(line)};
}

} // namespace vantle::host
