#pragma once
// A plugin module: its name, its rows and the function that adds a body per row; one call
// registers it. The rows are written as the program's own command table writes its rows, sorted
// by the bare command name:
//
//     constexpr commands::CommandSpec CLIPBOARD_ROWS[] = {
//         {"read_text", {}, {}, Kind::Now, WindowRule::Any},
//         {"write_text", {{{"text", "string", false}}}, {}, Kind::Now, WindowRule::Any},
//     };
//
//     add_module(registry, services, {"clipboard-manager", CLIPBOARD_ROWS, [](commands::Dispatcher& d) {
//         commands::add(d, "read_text", ...);
//         commands::add(d, "write_text", ...);
//     }});
//
// A page's "plugin:<name>|<command>" then goes down the road of the module's rows as <command>,
// as the program's own commands go down the command table's.

#include "commands/dispatcher.hpp"
#include "shell/channel/plugin.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vantle::commands {

struct Module {
    std::string_view name;                    // pages call "plugin:<name>|<command>"
    std::span<const CommandSpec> rows;        // by the bare command name
    std::function<void(Dispatcher&)> install; // adds the body of every row
};

// Builds the module's dispatcher over its rows, installs its bodies and registers it under its
// name. A module without rows answers every call "Command plugin:<name>|<command> not found".
// `services` must outlive the registry's use of them.
void add_module(shell::PluginRegistry& registry, Services& services, const Module& module);

// The answer of a module's call where the application has no windows (the command harness).
std::string missing_plugin_text(std::string_view plugin);

} // namespace vantle::commands
