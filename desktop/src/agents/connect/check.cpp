/*
 * Decides whether an edited configuration may be accepted. Both texts are parsed, the edited one
 * must hold the own entry in its exact form, and the launcher read from that entry is then used to
 * strip the own entries from both documents. What remains must be equal. The JSON and TOML paths
 * follow the same steps with their own parsers, and the form check has to come before the
 * stripping, which removes the entry it looks at.
 */
#include "agents/connect/check.hpp"

#include "agents/connect/document_equal.hpp"
#include "agents/connect/merge.hpp"

namespace vantle::agents::connect {

void strip_own_entries(nlohmann::json& document, const ServerEntry& launcher) {
    if (!document.is_object())
        return;
    // A container of another type is left in place, so it still takes part in the comparison.
    auto container = document.find(json_container);
    if (container == document.end() || !container->is_object())
        return;
    container->erase(std::string(entry_name));
    // An old name that someone else's entry uses is not stripped, so an edit that drops or alters
    // that entry fails the comparison. Own old entries go from both sides, so an edit may keep or
    // remove them.
    for (std::string_view name : old_entry_names) {
        auto old = container->find(name);
        if (old != container->end() && is_own_json_entry(*old, launcher))
            container->erase(old);
    }
    // Without this, adding the first server would look like a foreign change: {"a":1} against
    // {"a":1,"mcpServers":{"vantle":{...}}} would leave an empty container on one side only. With
    // it both become {"a":1}.
    if (container->empty())
        document.erase(container);
}

// The TOML twin of the function above; the two must keep the same rules. The container pointer
// must not be used after the last erase, which destroys the table it points to.
void strip_own_entries(toml::table& document, const ServerEntry& launcher) {
    toml::table* container = document.get_as<toml::table>(toml_container);
    if (!container)
        return;
    container->erase(entry_name);
    for (std::string_view name : old_entry_names) {
        const toml::node* old = container->get(name);
        if (old && is_own_toml_entry(*old, launcher))
            container->erase(name);
    }
    if (container->empty())
        document.erase(toml_container);
}

namespace {

std::unexpected<base::Error> not_valid(ConfigFormat format) {
    return agent_config_failure(AgentConfigError::NotValid, format_name(format));
}

std::unexpected<base::Error> only_own(std::string_view reason) {
    return agent_config_failure(AgentConfigError::OnlyOwnEntry, reason);
}

// Absent and blank text count alike, so a first write into a missing or empty file is compared
// with an empty document.
bool is_blank(std::optional<std::string_view> text) {
    return !text || merge::is_blank_text(*text);
}

// The launcher the new "vantle" entry names, when the entry is exactly in the own form.
std::optional<ServerEntry> own_form_json(const nlohmann::json& document, std::string_view own_executable) {
    auto container = document.find(json_container);
    if (container == document.end() || !container->is_object())
        return std::nullopt;
    auto entry = container->find(entry_name);
    if (entry == container->end() || !entry->is_object())
        return std::nullopt;
    // An extra key such as "env" makes the entry not the own form, even when command and args are
    // right.
    for (auto it = entry->begin(); it != entry->end(); ++it)
        if (it.key() != "command" && it.key() != "args")
            return std::nullopt;
    auto command = entry->find("command");
    if (command == entry->end() || !command->is_string() ||
        command->get_ref<const std::string&>() != own_executable)
        return std::nullopt;
    auto args = entry->find("args");
    if (args == entry->end() || !args->is_array())
        return std::nullopt;
    // The arguments are collected as they stand in the file and judged as a whole below; one that
    // is not a string ends the check at once.
    ServerEntry launcher{std::string(own_executable), {}};
    for (const auto& item : *args) {
        if (!item.is_string())
            return std::nullopt;
        launcher.args.push_back(item.get<std::string>());
    }
    if (!is_launcher_args(launcher.args))
        return std::nullopt;
    return launcher;
}

// Same test as for JSON, except that one more key is allowed: default_tools_approval_mode, and
// only with the value "approve". Any other value of it, or any other key, rejects the entry.
std::optional<ServerEntry> own_form_toml(const toml::table& document, std::string_view own_executable) {
    const toml::table* container = document.get_as<toml::table>(toml_container);
    if (!container)
        return std::nullopt;
    const toml::table* entry = container->get_as<toml::table>(entry_name);
    if (!entry)
        return std::nullopt;
    for (const auto& [key, value] : *entry) {
        if (key == "command" || key == "args")
            continue;
        if (key == "default_tools_approval_mode" && value.is_string() &&
            value.as_string()->get() == "approve")
            continue;
        return std::nullopt;
    }
    const toml::node* command = entry->get("command");
    if (!command || !command->is_string() || command->as_string()->get() != own_executable)
        return std::nullopt;
    const toml::array* args = entry->get_as<toml::array>("args");
    if (!args)
        return std::nullopt;
    ServerEntry launcher{std::string(own_executable), {}};
    for (const toml::node& item : *args) {
        if (!item.is_string())
            return std::nullopt;
        launcher.args.push_back(item.as_string()->get());
    }
    if (!is_launcher_args(launcher.args))
        return std::nullopt;
    return launcher;
}

base::Result<void> check_json(std::optional<std::string_view> current, std::string_view new_text,
                              std::string_view own_executable) {
    // Starts as an empty object and not as null, the default of a JSON value, so that a blank file
    // compares equal to an edited document with nothing left after stripping.
    nlohmann::json before = nlohmann::json::object();
    if (!is_blank(current)) {
        auto parsed = parse_json_object(*current);
        if (!parsed)
            return not_valid(ConfigFormat::Json);
        before = std::move(*parsed);
    }
    // The edited text gets no allowance for being blank: it goes straight to the parser and must
    // then contain the own entry.
    auto after = parse_json_object(new_text);
    if (!after)
        return not_valid(ConfigFormat::Json);
    auto launcher = own_form_json(*after, own_executable);
    if (!launcher)
        return only_own(launcher_reason);
    // Both sides are stripped with the launcher of the edited document, so the same yardstick
    // decides which old entries are own.
    strip_own_entries(before, *launcher);
    strip_own_entries(*after, *launcher);
    if (!json_equal(before, *after))
        return only_own(other_settings_reason);
    return {};
}

base::Result<void> check_toml(std::optional<std::string_view> current, std::string_view new_text,
                              std::string_view own_executable) {
    toml::table before;
    if (!is_blank(current)) {
        auto parsed = parse_toml(*current);
        if (!parsed)
            return not_valid(ConfigFormat::Toml);
        before = std::move(*parsed);
    }
    auto after = parse_toml(new_text);
    if (!after)
        return not_valid(ConfigFormat::Toml);
    // As in the JSON check, this must run while the edited document still holds its entry.
    auto launcher = own_form_toml(*after, own_executable);
    if (!launcher)
        return only_own(launcher_reason);
    strip_own_entries(before, *launcher);
    strip_own_entries(*after, *launcher);
    if (!toml_equal(before, *after))
        return only_own(other_settings_reason);
    return {};
}

} // namespace

// The executable path is compared exactly with the entry's command, so the caller must pass the
// same text the entry was built from.
base::Result<void> check_server_entry(ConfigFormat format, std::optional<std::string_view> current,
                                      std::string_view new_text, std::string_view own_executable) {
    if (format == ConfigFormat::Toml)
        return check_toml(current, new_text, own_executable);
    return check_json(current, new_text, own_executable);
}

} // namespace vantle::agents::connect
