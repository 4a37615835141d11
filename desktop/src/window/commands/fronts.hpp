#pragma once
// What the window and webview modules share: the JSON shapes of sizes, positions and monitors;
// and what a webview window may show.

#include "base/error.hpp"
#include "shell/window/window_control.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantle::window {

// {"width","height"}, {"x","y"} and {"name","position","size","workArea","scaleFactor"}.
nlohmann::json size_json(const shell::LogicalSize& size);
nlohmann::json position_json(const shell::LogicalPosition& position);
nlohmann::json monitor_json(const std::optional<shell::MonitorInfo>& monitor);

// What a window may show: a page path of our scheme, or an http(s) address (which gets no
// bridge). Anything else: "The window can show only the application's pages or web addresses."
struct WindowTarget {
    std::string url;
    bool own_page = true;
};
base::Result<WindowTarget> window_target(std::string_view url);

} // namespace vantle::window
