/*
 * Forwards GTK events on a window's web view to a handler as plain numbers. The handler is moved
 * to the heap and belongs to the signal connection, which frees it when it ends.
 */
#include "shell/window/pinch.hpp"

#include "shell/window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace shell {

namespace {

// Fails the build if the number in the header, which is there to spare callers the GDK header,
// ever differs from GDK's own.
static_assert(GDK_TOUCHPAD_PINCH == TOUCHPAD_PINCH_EVENT);

gboolean on_event(GtkWidget*, GdkEvent* event, gpointer data) {
    GestureEvent plain;
    plain.type = static_cast<int>(event->type);
    // GdkEvent is a union, so the pinch fields may be read only for this type.
    if (event->type == GDK_TOUCHPAD_PINCH) {
        const GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
        plain.phase = static_cast<int>(pinch.phase);
        plain.scale = pinch.scale;
        plain.x = pinch.x;
        plain.y = pinch.y;
    }
    return (*static_cast<GestureHandler*>(data))(plain) ? TRUE : FALSE;
}

void free_handler(gpointer data, GClosure*) {
    std::unique_ptr<GestureHandler>(static_cast<GestureHandler*>(data));
}

} // namespace

void connect_gesture_events(Window& window, GestureHandler handler) {
    GtkWidget* widget = GTK_WIDGET(window.web_view());
    gtk_widget_add_events(widget, GDK_TOUCHPAD_GESTURE_MASK);
    // The handler lives as long as the connection; GLib frees it through free_handler.
    auto owned = std::make_unique<GestureHandler>(std::move(handler));
    // Without the "after" flag the handler runs before the web view's default one, so its TRUE can
    // hold the event back.
    g_signal_connect_data(widget, "event", G_CALLBACK(on_event), owned.release(), free_handler,
                          GConnectFlags{});
}

} // namespace shell
