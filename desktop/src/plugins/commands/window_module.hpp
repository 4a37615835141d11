#pragma once
// What the window and webview modules share: the module's dispatcher over its rows, reached by
// the command's bare name, and the JSON shapes of sizes, positions and monitors.

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"
#include "shell/window_control.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string>

namespace vantle::plugins {

// The handler of one module: "plugin:<module>|<command>" goes down the road of `dispatcher`'s
// rows as <command>.
shell::PluginHandler window_module_handler(std::shared_ptr<commands::Dispatcher> dispatcher);

// {"width","height"}, {"x","y"} and {"name","position","size","workArea","scaleFactor"}.
nlohmann::json size_json(const shell::LogicalSize& size);
nlohmann::json position_json(const shell::LogicalPosition& position);
nlohmann::json monitor_json(const std::optional<shell::MonitorInfo>& monitor);

// The answer of a module's call where the application has no windows (the command harness).
std::string missing_plugin_text(std::string_view plugin);

} // namespace vantle::plugins
