#pragma once
// Touchpad gestures over a window's web view, taken from GTK's "event" signal before the web
// view's own handling and handed on as plain numbers, so the product needs no GDK header.

#include <functional>

namespace shell {

class Window;

// GDK 3's number for a touchpad pinch event.
inline constexpr int TOUCHPAD_PINCH_EVENT = 42;

// One GDK event as the gesture handler sees it. phase, scale, x and y are read only from a
// touchpad pinch (type TOUCHPAD_PINCH_EVENT) and are zero for any other event.
struct GestureEvent {
    int type = 0;
    int phase = 0; // GDK's touchpad gesture phase: begin 0, update 1, end 2, cancel 3
    double scale = 0;
    double x = 0;
    double y = 0;
};

// Answers whether the event was handled (GTK then stops its other handlers).
using GestureHandler = std::function<bool(const GestureEvent&)>;

// Adds the touchpad gesture mask to the window's web view and connects `handler` to its
// "event" signal for the life of the widget.
void connect_gesture_events(Window& window, GestureHandler handler);

} // namespace shell
