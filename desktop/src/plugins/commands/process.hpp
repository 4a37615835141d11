#pragma once
// The process plugin: "plugin:process|exit" {code} ends the application with that code (an exit
// with a code is never prevented) and "plugin:process|restart" starts it again in this process.
// Only where there is an application loop; without one its calls find no plugin.

#include "base/error.hpp"
#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

#include <functional>

namespace vantle::plugins {

// Replaces the process with the program again; returns only on failure.
using ReplaceProcess = std::function<base::Error()>;

void install_process(shell::PluginRegistry& registry, commands::Services& services, ReplaceProcess replace);

} // namespace vantle::plugins
