/*
 * Works on the JSON result of a session request in two independent ways. One path gathers display
 * names from configuration options and session modes into the context. The other compares the
 * current modes with the agent's asking mode, edits the result in place and reports which single
 * switch has to follow. Both accept missing or wrongly typed members by treating them as absent,
 * and both descend into nested option groups by recursion.
 */
#include "host/agent/modes.hpp"

#include "host/editor_lines.hpp"

namespace vantle::host {

namespace {

using base::json::Json;

// The member `key` of `object` as a text: empty when missing or not a string.
std::string text_of(const Json& object, std::string_view key) {
    if (!object.is_object())
        return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

// The pointer refers into `object`, so it is usable only while that value lives and the member
// stays in place.
const Json* member_of(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

std::optional<std::string_view> asking_mode(AgentKind kind) {
    switch (kind) {
    case AgentKind::ClaudeCode:
        return "default";
    case AgentKind::Codex:
        return "agent";
    case AgentKind::GeminiCli:
        return "default";
    case AgentKind::Antigravity:
    case AgentKind::Cursor:
    case AgentKind::GrokBuild:
        return std::nullopt;
    }
    // Reached by a value that no case names, which is treated like an agent without a known asking
    // mode.
    return std::nullopt;
}

// A group such as {"name":"Basic","options":[...]} has no `key` member, so only its children are
// recorded. When an id occurs twice, the later name replaces the earlier one.
void collect_option_names(std::map<std::string, std::string>& mode_names, const Json* value,
                          std::string_view key) {
    if (!value || !value->is_array())
        return;
    for (const Json& entry : *value) {
        if (!entry.is_object())
            continue;
        std::string id = text_of(entry, key);
        const Json* name = member_of(entry, "name");
        if (name && name->is_string() && !id.empty() && !name->get_ref<const std::string&>().empty())
            mode_names[id] = name->get<std::string>();
        if (const Json* options = member_of(entry, "options"))
            collect_option_names(mode_names, options, key);
    }
}

void record_mode_names(AgentSessionContext& context, const Json& result) {
    if (const Json* config = member_of(result, "configOptions"); config && config->is_array()) {
        for (const Json& entry : *config)
            if (entry.is_object() && text_of(entry, "category") == "mode")
                collect_option_names(context.mode_names, member_of(entry, "options"), "value");
    }
    // Read after the configuration options, so a session mode's name wins when both lists use the
    // same id.
    if (const Json* modes = member_of(result, "modes"); modes && modes->is_object())
        collect_option_names(context.mode_names, member_of(*modes, "availableModes"), "id");
}

bool options_contain(const Json* value, std::string_view key, std::string_view wanted) {
    if (!value || !value->is_array())
        return false;
    // The search goes depth first and stops at the first match; a choice needs no display name to
    // count here.
    for (const Json& entry : *value) {
        if (!entry.is_object())
            continue;
        const Json* found = member_of(entry, key);
        if (found && found->is_string() && found->get_ref<const std::string&>() == wanted)
            return true;
        if (options_contain(member_of(entry, "options"), key, wanted))
            return true;
    }
    return false;
}

ModeSwitch asking_mode_for(AgentKind kind, Json& result) {
    ModeSwitch outcome;
    std::optional<std::string_view> asking = asking_mode(kind);
    if (!result.is_object())
        return outcome;
    // Captures `outcome` by reference, so the session mode step below sees a change that the loop
    // has already chosen.
    auto switch_chosen = [&] { return !std::holds_alternative<std::monostate>(outcome.change); };

    if (auto config = result.find("configOptions"); config != result.end() && config->is_array()) {
        for (Json& entry : *config) {
            if (!entry.is_object() || text_of(entry, "category") != "mode")
                continue;
            if (!non_asking_mode(kind, text_of(entry, "currentValue")))
                continue;
            // For Codex, an option that offers "agent" gets "agent" as its current value, and the
            // first such option becomes the switch. Later ones are still rewritten but request
            // nothing more.
            if (asking && options_contain(member_of(entry, "options"), "value", *asking)) {
                entry["currentValue"] = std::string(*asking);
                if (!switch_chosen())
                    outcome.change = mode_switch::SetConfigOption{text_of(entry, "id"), std::string(*asking)};
            } else {
                outcome.stuck = true;
            }
        }
    }

    if (auto modes = result.find("modes"); modes != result.end()) {
        if (non_asking_mode(kind, text_of(*modes, "currentModeId"))) {
            // A match proves that `modes` is an object with an "availableModes" array, so the
            // assignment by key below is valid.
            if (asking && options_contain(member_of(*modes, "availableModes"), "id", *asking)) {
                (*modes)["currentModeId"] = std::string(*asking);
                if (!switch_chosen())
                    outcome.change = mode_switch::SetMode{std::string(*asking)};
            } else {
                // May be set alongside a change: one part of the result can be switchable while
                // another offers no asking mode.
                outcome.stuck = true;
            }
        }
    }
    return outcome;
}

} // namespace vantle::host
