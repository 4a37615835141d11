/*
 * Copies a configured window entry into the shell's options, rounding the size to whole numbers
 * and granting the page the command bridge.
 */
#include "window/windows.hpp"

#include <cmath>

namespace vantle::window {

shell::WindowOptions window_options(const context::WindowConfig& config, const context::WindowIcon& icon) {
    shell::WindowOptions options;
    options.label = config.label;
    options.title = config.title;
    options.url = config.url;
    // lround rounds halves away from zero: 800.5 becomes 801, where a plain cast would give 800.
    options.width = static_cast<int>(std::lround(config.width));
    options.height = static_cast<int>(std::lround(config.height));
    options.resizable = config.resizable;
    options.visible = config.visible;
    options.decorations = config.decorations;
    options.maximized = config.maximized;
    options.fullscreen = config.fullscreen;
    options.bridge = shell::ipc::Bridge::Granted;
    // Without pixel data the icon option keeps its default.
    if (!icon.rgba.empty())
        options.icon =
            shell::WindowIcon{icon.rgba, static_cast<int>(icon.width), static_cast<int>(icon.height)};
    return options;
}

} // namespace vantle::window
