/*
 * Builds the JSON that describes sizes, positions and monitors, with the monitor shape composed
 * from the other two.
 */
#include "window/commands/fronts.hpp"

namespace vantle::window {

using Json = nlohmann::json;

Json size_json(const shell::LogicalSize& size) {
    return {{"width", size.width}, {"height", size.height}};
}

Json position_json(const shell::LogicalPosition& position) {
    return {{"x", position.x}, {"y", position.y}};
}

Json monitor_json(const std::optional<shell::MonitorInfo>& monitor) {
    // No monitor becomes JSON null, not an empty object.
    if (!monitor)
        return nullptr;
    // The key "name" is present even for an unnamed monitor, with null as its value.
    return {{"name", monitor->name ? Json(*monitor->name) : Json()},
            {"position", position_json(monitor->position)},
            {"size", size_json(monitor->size)},
            {"workArea",
             {{"position", position_json(monitor->work_position)}, {"size", size_json(monitor->work_size)}}},
            {"scaleFactor", monitor->scale_factor}};
}

} // namespace vantle::window
