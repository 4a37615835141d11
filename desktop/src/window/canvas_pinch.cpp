/*
 * Turns touchpad pinch events into "canvas-pinch" messages for a window's page: the handler
 * filters by event type, builds a payload and emits it.
 */
#include "window/canvas_pinch.hpp"

#include <cmath>

namespace vantle::window {

std::optional<std::string> pinch_phase_name(int phase) {
    switch (phase) {
    case 0:
        return "gesturestart";
    case 1:
        return "gesturechange";
    case 2:
    case 3: // a cancelled gesture ends like any other
        return "gestureend";
    default:
        return std::nullopt;
    }
}

std::optional<nlohmann::json> canvas_pinch(const shell::GestureEvent& event) {
    auto phase = pinch_phase_name(event.phase);
    // NaN and infinity have no JSON form, and a scale of zero or below is no magnification.
    if (!phase || !std::isfinite(event.scale) || !(event.scale > 0))
        return std::nullopt;
    return nlohmann::json{
        {"phase", *phase}, {"scale", event.scale}, {"clientX", event.x}, {"clientY", event.y}};
}

bool on_canvas_gesture(const shell::GestureEvent& event, shell::EventEmitter& events,
                       const std::string& target) {
    if (event.type != shell::TOUCHPAD_PINCH_EVENT)
        return false;
    // A malformed pinch is swallowed without a word; a failed emission is not ours to mend.
    if (auto payload = canvas_pinch(event))
        events.emit_to(target, "canvas-pinch", *payload);
    // A malformed pinch also returns true, so it counts as handled just like a sent one.
    return true;
}

void connect_pinch_handler(shell::Window& window, shell::EventEmitter& events) {
    // `events` is captured by reference and must outlive the window's gesture connection.
    shell::connect_gesture_events(window, [&events](const shell::GestureEvent& event) {
        return on_canvas_gesture(event, events, "main");
    });
}

} // namespace vantle::window
