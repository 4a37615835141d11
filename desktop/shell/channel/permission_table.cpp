/*
 * Decides whether a caller may run a command and gathers the scopes that go with the permission.
 * check_command either refuses with a sentence or returns an Admission whose grants point into the
 * table; plugin_scopes_of and command_scopes_of then follow those grants to scope lists in the
 * same table. The results are pointers, not copies, so the table must stay alive and unchanged
 * while they are in use.
 */
#include "shell/channel/permission_table.hpp"

#include <fmt/format.h>

#include <set>

namespace shell {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

bool grant_matches(const CommandGrant& grant, const CallerInfo& caller) {
    // Only the application's own content holds grants; remote content has no URL patterns here.
    if (grant.context != ExecutionContext::local || !caller.own_content)
        return false;
    // One matching pattern in either list is enough; a grant with both lists empty matches nobody.
    for (const auto& pattern : grant.windows) {
        if (pattern.matches(caller.window, GlobOptions{}))
            return true;
    }
    for (const auto& pattern : grant.webviews) {
        if (pattern.matches(caller.webview, GlobOptions{}))
            return true;
    }
    return false;
}

} // namespace

std::string_view plugin_of(std::string_view name) {
    if (!name.starts_with(plugin_prefix))
        return {};
    name.remove_prefix(plugin_prefix.size());
    const size_t bar = name.find('|');
    return bar == std::string_view::npos ? std::string_view{} : name.substr(0, bar);
}

base::Result<Admission> check_command(const PermissionTable& table, std::string_view name,
                                      const CallerInfo& caller,
                                      const std::function<bool(std::string_view)>& plugin_registered) {
    const auto refused = [&] { return base::fail(fmt::format("Command {} not allowed by ACL", name)); };
    if (!name.starts_with(plugin_prefix)) {
        if (!table.own_commands_looked_up && caller.own_content)
            return Admission{};
        return refused();
    }
    // Denials come first, so a matching one wins over any allowing grant. A denial for another
    // window changes nothing for this caller.
    if (auto denied = table.denied.find(name); denied != table.denied.end()) {
        for (const auto& grant : denied->second) {
            if (grant_matches(grant, caller))
                return refused();
        }
    }
    auto allowed = table.allowed.find(name);
    if (allowed == table.allowed.end())
        return refused();
    Admission admission;
    // Does not stop at the first match, because each matching grant may name a different scope.
    for (const auto& grant : allowed->second) {
        if (grant_matches(grant, caller))
            admission.grants.push_back(&grant);
    }
    if (admission.grants.empty())
        return refused();
    const std::string_view plugin = plugin_of(name);
    // Asked only after a grant matched, so a caller without one gets the ACL refusal whether or
    // not the plugin exists. An empty function skips the question.
    if (plugin_registered && !plugin_registered(plugin))
        return base::fail(fmt::format("plugin {} not found", plugin));
    return admission;
}

std::vector<const ScopeLists*> command_scopes_of(const PermissionTable& table, const Admission& admission) {
    // The set drops duplicates and sorts: grants with scope ids 7, 3, 7 give the scopes of 3 and
    // then 7.
    std::set<uint64_t> ids;
    for (const CommandGrant* grant : admission.grants) {
        if (grant->scope_id)
            ids.insert(*grant->scope_id);
    }
    std::vector<const ScopeLists*> scopes;
    for (uint64_t id : ids) {
        // An id without an entry in the table adds nothing, not even a null pointer.
        if (auto it = table.command_scopes.find(id); it != table.command_scopes.end())
            scopes.push_back(&it->second);
    }
    return scopes;
}

PluginScopes plugin_scopes_of(const PermissionTable& table, std::string_view name,
                              const Admission& admission) {
    PluginScopes scopes;
    if (auto it = table.global_scopes.find(plugin_of(name)); it != table.global_scopes.end())
        scopes.global = &it->second;
    scopes.commands = command_scopes_of(table, admission);
    return scopes;
}

} // namespace shell
