#pragma once
// What every plugin module shares: its dispatcher over its own rows, reached by the command's
// bare name, and the reader of the base folders named as the path module names them.

#include "commands/dispatcher.hpp"
#include "commands/json_reader.hpp"
#include "shell/paths.hpp"
#include "shell/plugin.hpp"

#include <memory>

namespace vantle::commands {

// "home", "appLocalData", "localData", "data", "document", "runtime", "cache", "config",
// "temp", "download", "desktop", "picture".
template <> struct Reader<shell::BaseDirectory> {
    static base::Result<shell::BaseDirectory, Reason> read(const Json& v);
};

} // namespace vantle::commands

namespace vantle::plugins {

// The handler of one module: "plugin:<module>|<command>" goes down the road of `dispatcher`'s
// rows as <command>.
shell::PluginHandler module_handler(std::shared_ptr<commands::Dispatcher> dispatcher);

// Registers a plugin by name with no commands: any call that reaches it answers
// "Command plugin:<name>|<command> not found".
void install_without_commands(shell::PluginRegistry& registry, commands::Services& services,
                              std::string name);

} // namespace vantle::plugins
