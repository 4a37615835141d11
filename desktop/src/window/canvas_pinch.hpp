#pragma once
// Touchpad pinches over the editor's web view reach the editor's canvas as "canvas-pinch".

#include "shell/channel/events.hpp"
#include "shell/window/pinch.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace shell {
class Window;
}

namespace vantle::window {

// "gesturestart", "gesturechange" or "gestureend" for GDK's phase number; nothing above 3.
std::optional<std::string> pinch_phase_name(int phase);

// The "canvas-pinch" payload {"phase","scale","clientX","clientY"} for a pinch, or nothing for
// one whose phase or scale is malformed (a phase above 3, a scale that is not finite and above 0).
std::optional<nlohmann::json> canvas_pinch(const shell::GestureEvent& event);

// The web view's event handler: false for anything but a touchpad pinch; for a pinch, true,
// having sent "canvas-pinch" to the window `target` alone when the pinch is well formed.
bool on_canvas_gesture(const shell::GestureEvent& event, shell::EventEmitter& events,
                       const std::string& target);

// Connects on_canvas_gesture to `window`'s web view, sending to the window labelled "main".
void connect_pinch_handler(shell::Window& window, shell::EventEmitter& events);

} // namespace vantle::window
