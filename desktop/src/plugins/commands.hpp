#pragma once
// The plugins whose core is the shell, each registered by its own install function.
//
// The shell's core modules that pages reach as plugins: "event" (listen, unlisten, emit,
// emit_to), "path" (POSIX path text and the user's folders), "app" (who the application is) and
// "resources" (closing an object the page holds by id). Their bodies take the command road, so a
// missing or mistyped argument answers the same decode text as the program's own commands.
//
// "clipboard-manager": text and HTML on the desktop's CLIPBOARD selection.
// "dialog": file choosers (`open`, `save`) and message boxes (`message`), modal to the calling
// window. A call is answered when its dialog closes. Every chosen path enters the file-access
// scope before the answer: files as files, folders with their direct content or, when the call
// asks, everything below them.
// "image": images a page hands over (raw RGBA, encoded bytes or a file the fs scopes admit), each
// held in the calling page's resource table, and read back as RGBA and size.
// "notification": desktop notifications through org.freedesktop.Notifications. The commands that
// only mean something on phones (channels, action types, scheduled notifications, permission
// prompts) do nothing and give fixed answers.
// "process": "plugin:process|exit" {code} ends the application with that code (an exit with a
// code is never prevented) and "plugin:process|restart" starts it again in this process. Only
// where there is an application loop; without one its calls find no plugin.

#include "base/error.hpp"
#include "commands/dispatcher.hpp"
#include "shell/channel/permission_table.hpp"
#include "shell/channel/plugin.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vantle::plugins {

struct AppInfo {
    std::string identifier;
    std::string name;
    std::string version;
};

// Registers the four core modules. `services` must outlive the registry's use of them.
void install_core_modules(shell::PluginRegistry& registry, commands::Services& services, const AppInfo& app);

// "appimage" when the program runs from an AppImage (APPIMAGE and APPDIR set), else none.
std::optional<std::string> bundle_type();

// Registers "clipboard-manager"; needs a display.
void install_clipboard(shell::PluginRegistry& registry, commands::Services& services);

// Registers "dialog"; needs the registry's windows (a display).
void install_dialog(shell::PluginRegistry& registry, commands::Services& services);

// `fs_scope` is the fs plugin's global scope: from_path obeys it as the fs commands do.
void install_image_module(shell::PluginRegistry& registry, commands::Services& services,
                          shell::ScopeLists fs_scope, std::string app_id);
void install_image_module(shell::PluginRegistry& registry, commands::Services& services, std::string app_id);

// Registers "notification".
void install_notification(shell::PluginRegistry& registry, commands::Services& services);

// Replaces the process with the program again; returns only on failure.
using ReplaceProcess = std::function<base::Error()>;

void install_process(shell::PluginRegistry& registry, commands::Services& services, ReplaceProcess replace);

} // namespace vantle::plugins
