#include "plugins/commands/window_module.hpp"

#include <fmt/format.h>

namespace vantle::plugins {

using Json = nlohmann::json;

Json size_json(const shell::LogicalSize& size) {
    return {{"width", size.width}, {"height", size.height}};
}

Json position_json(const shell::LogicalPosition& position) {
    return {{"x", position.x}, {"y", position.y}};
}

Json monitor_json(const std::optional<shell::MonitorInfo>& monitor) {
    if (!monitor)
        return nullptr;
    return {{"name", monitor->name ? Json(*monitor->name) : Json()},
            {"position", position_json(monitor->position)},
            {"size", size_json(monitor->size)},
            {"workArea",
             {{"position", position_json(monitor->work_position)}, {"size", size_json(monitor->work_size)}}},
            {"scaleFactor", monitor->scale_factor}};
}

std::string missing_plugin_text(std::string_view plugin) {
    return fmt::format("plugin {} not found", plugin);
}

} // namespace vantle::plugins
