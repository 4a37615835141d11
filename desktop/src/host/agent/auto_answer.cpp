#include "host/agent/auto_answer.hpp"

#include <algorithm>

namespace vantle::host {

namespace {

using base::json::Json;

// The text of member `key` in `object`: empty when `object` is no object or the member is
// missing or not a string.
std::string_view text_of(const Json* object, std::string_view key) {
    if (!object || !object->is_object())
        return {};
    auto found = object->find(key);
    if (found == object->end() || !found->is_string())
        return {};
    return found->get_ref<const std::string&>();
}

const Json* member_of(const Json* object, std::string_view key) {
    if (!object || !object->is_object())
        return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

bool begins_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool tool_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// "Run mcp_<name>_<tool>" as the whole title, the tool one or more name characters. An agent
// that titles its shell calls with their command text could otherwise get any command allowed
// by starting it with such a name; so a call of another kind than "other" never counts.
bool title_form(const Json& tool_call, std::string_view title, std::string_view name) {
    const Json* kind = member_of(&tool_call, "kind");
    if (kind && !kind->is_null() && !(kind->is_string() && kind->get_ref<const std::string&>() == "other"))
        return false;
    std::string prefix = "Run mcp_" + std::string(name) + "_";
    if (!begins_with(title, prefix) || title.size() == prefix.size())
        return false;
    return std::all_of(title.begin() + static_cast<std::ptrdiff_t>(prefix.size()), title.end(),
                       tool_name_char);
}

bool own_for_name(const Json& tool_call, const Json* raw_input, std::string_view title, const Json* meta,
                  std::string_view name) {
    // The server named in rawInput, and the whole title "mcp.<server>.<tool>".
    if (text_of(raw_input, "server") == name &&
        title == "mcp." + std::string(name) + "." + std::string(text_of(raw_input, "tool")))
        return true;
    // Claude Code names its MCP tools "mcp__<server>__<tool>"; where it speaks, it alone decides.
    if (const Json* claude = member_of(meta, "claudeCode"))
        return begins_with(text_of(claude, "toolName"), "mcp__" + std::string(name) + "__");
    if (text_of(raw_input, "providerIdentifier") == name && member_of(raw_input, "toolName"))
        return true;
    if (const Json* provider = member_of(meta, provider_tool_key)) {
        const Json* marker = member_of(provider, "name");
        if (marker && marker->is_string() && marker->get_ref<const std::string&>() == "use_tool")
            return begins_with(text_of(raw_input, "tool_name"), std::string(name) + "__");
    }
    return title_form(tool_call, title, name);
}

} // namespace

bool is_own_mcp_tool(const Json& tool_call) {
    if (!tool_call.is_object())
        return false;
    const Json* raw_input = member_of(&tool_call, "rawInput");
    std::string_view title = text_of(&tool_call, "title");
    const Json* meta = member_of(&tool_call, "_meta");
    if (meta && !meta->is_object())
        meta = nullptr;
    return std::any_of(std::begin(own_server_names), std::end(own_server_names), [&](std::string_view name) {
        return own_for_name(tool_call, raw_input, title, meta, name);
    });
}

std::optional<std::string> auto_answer_permission(const AgentSessionContext& context,
                                                  const PermissionRequest& request) {
    ToolCallReport report = read_tool_call_report(request.tool_call);
    bool reported = context.own_tool_calls.contains({request.session_id, report.tool_call_id});
    if (!reported && !is_own_mcp_tool(request.tool_call))
        return std::nullopt;
    for (const PermissionOption& option : request.options)
        if (option.kind == "allow_once")
            return option.option_id;
    return std::nullopt;
}

std::optional<std::string> reject_option(std::span<const PermissionOption> options) {
    for (const PermissionOption& option : options)
        if (begins_with(option.kind, "reject"))
            return option.option_id;
    return std::nullopt;
}

void add_own_tool_call(std::set<std::pair<std::string, std::string>>& own_tool_calls,
                       std::pair<std::string, std::string> call) {
    own_tool_calls.insert(std::move(call));
}

void track_tool_call(AgentSessionContext& context, const Json& params) {
    SessionUpdate update = read_session_update(params);
    ToolCallReport report = read_tool_call_report(update.update);
    if (report.session_update != "tool_call" && report.session_update != "tool_call_update")
        return;
    if (!is_own_mcp_tool(update.update))
        return;
    add_own_tool_call(context.own_tool_calls, {std::move(update.session_id), std::move(report.tool_call_id)});
}

} // namespace vantle::host
