#pragma once
// The shell's core modules that pages reach as plugins: "event" (listen, unlisten, emit,
// emit_to), "path" (POSIX path text and the user's folders), "app" (who the application is) and
// "resources" (closing an object the page holds by id). Their bodies take the command road, so a
// missing or mistyped argument answers the same decode text as the program's own commands.

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

#include <string>

namespace vantle::plugins {

struct AppInfo {
    std::string identifier;
    std::string name;
    std::string version;
};

// Registers the four modules. `services` must outlive the registry's use of them.
void install_core_modules(shell::PluginRegistry& registry, commands::Services& services, const AppInfo& app);

// "appimage" when the program runs from an AppImage (APPIMAGE and APPDIR set), else none.
std::optional<std::string> bundle_type();

} // namespace vantle::plugins
