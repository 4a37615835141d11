#pragma once
// The permission table of plugin commands and the check the shell makes before a command runs.
//
// A plugin command is called by its key, "plugin:" + plugin name + "|" + command name. The table
// maps each allowed key to its grants: which windows (label patterns) may call it and which
// command scope, if any, applies. The application's own commands (names without "plugin:") are
// not in the table; they are admitted for the application's own content and each applies its
// own window rule.
//
// The table is built once and read from any thread without locking.

#include "base/error.hpp"
#include "shell/channel/command.hpp"
#include "shell/files/scope_glob.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class ExecutionContext { local, remote };

struct CommandGrant {
    ExecutionContext context = ExecutionContext::local;
    std::vector<Glob> windows;  // window-label patterns
    std::vector<Glob> webviews; // web-view-label patterns
    std::optional<uint64_t> scope_id;
};

struct PermissionTable {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists, std::less<>> global_scopes; // by plugin name
    bool own_commands_looked_up = false;
};

struct CallerInfo {
    std::string_view window;  // the calling window's label
    std::string_view webview; // the calling web view's label
    bool own_content = false; // the page was served by the application's private scheme
};

struct Admission {
    // The grants that matched the caller, in table order; empty for the application's own commands.
    std::vector<const CommandGrant*> grants;
};

// The plugin name of a key ("fs" for "plugin:fs|read_file"); empty when `name` is no plugin key.
std::string_view plugin_of(std::string_view name);

// Decides one call. Refusals are the texts the caller receives:
// "Command <name> not allowed by ACL" when the table grants nothing to this caller, and
// "plugin <plugin> not found" when it does but `plugin_registered` says the plugin is absent.
// The shell handles its own internal commands (such as fetching a channel's data) before this.
base::Result<Admission> check_command(const PermissionTable& table, std::string_view name,
                                      const CallerInfo& caller,
                                      const std::function<bool(std::string_view)>& plugin_registered);

// The command scopes that the admitted grants name, each once, in ascending id order.
std::vector<const ScopeLists*> command_scopes_of(const PermissionTable& table, const Admission& admission);

// The scopes an admitted call of `name` hands its plugin: the plugin's global scope (none when the
// table has none for it) and `command_scopes_of` the admission.
PluginScopes plugin_scopes_of(const PermissionTable& table, std::string_view name,
                              const Admission& admission);

} // namespace shell
