#pragma once
// What the window and webview modules share: the JSON shapes of sizes, positions and monitors.

#include "commands/dispatcher.hpp"
#include "plugins/commands/module.hpp"
#include "shell/plugin.hpp"
#include "shell/window_control.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string>

namespace vantle::plugins {

// {"width","height"}, {"x","y"} and {"name","position","size","workArea","scaleFactor"}.
nlohmann::json size_json(const shell::LogicalSize& size);
nlohmann::json position_json(const shell::LogicalPosition& position);
nlohmann::json monitor_json(const std::optional<shell::MonitorInfo>& monitor);

// The answer of a module's call where the application has no windows (the command harness).
std::string missing_plugin_text(std::string_view plugin);

} // namespace vantle::plugins
