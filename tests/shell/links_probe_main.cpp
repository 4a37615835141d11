// A probe build for links and gestures: the application with the probe pages, plus commands
// that put native input on the main window's web view (a mouse click, so that the page's links
// and window.open run with a user gesture, and a touchpad pinch, which no device can make on
// Xvfb), count the application's windows and open a second window of ours.
#include "app/run.hpp"
#include "commands/road.hpp"
#include "probe_commands.hpp"
#include "probe_program.hpp"
#include "shell/app/app.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtk/gtk.h>

namespace fs = std::filesystem;
using namespace vantle::commands;

namespace {

const CommandSpec LINKS_TABLE[] = {
    {"probe_click", {{{"x", "f64", false}, {"y", "f64", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_pinch", {{{"phase", "u32", false}, {"scale", "f64", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_window_count", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_launches", {}, {}, Kind::Now, WindowRule::Any},
};

GdkDevice* pointer() {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

// Sends one synthetic event to the web view's "event" signal, as GTK does for real input.
bool send(GtkWidget* widget, GdkEvent* event) {
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->any.send_event = TRUE;
    gdk_event_set_device(event, pointer());
    bool handled = gtk_widget_event(widget, event);
    gdk_event_free(event);
    return handled;
}

void click(GtkWidget* widget, double x, double y) {
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.time = GDK_CURRENT_TIME;
        if (type == GDK_BUTTON_RELEASE)
            event->button.state = GDK_BUTTON1_MASK;
        send(widget, event);
    }
}

} // namespace

int main(int argc, char** argv) {
    probe::run_probe_program(argc, argv, [](Dispatcher& dispatcher, shell::App& app) {
        dispatcher.add_table(LINKS_TABLE);
        add(dispatcher, "probe_click", [&app](Call& call, double x, double y) {
            shell::Window* main = app.window("main");
            if (!main)
                return call.reply().error_text("no main window");
            click(GTK_WIDGET(main->web_view()), x, y);
            call.reply().json(nullptr);
        });
        add(dispatcher, "probe_pinch", [&app](Call& call, uint32_t phase, double scale) {
            shell::Window* main = app.window("main");
            if (!main)
                return call.reply().error_text("no main window");
            GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
            event->touchpad_pinch.phase = static_cast<gint8>(phase);
            event->touchpad_pinch.scale = scale;
            event->touchpad_pinch.x = 300.5;
            event->touchpad_pinch.y = 120;
            event->touchpad_pinch.n_fingers = 2;
            call.reply().json(send(GTK_WIDGET(main->web_view()), event));
        });
        add(dispatcher, "probe_window_count", [&app](Call& call) {
            GList* windows = gtk_window_list_toplevels();
            int count = 0;
            for (GList* w = windows; w; w = w->next)
                count += gtk_widget_get_visible(GTK_WIDGET(w->data)) ? 1 : 0;
            g_list_free(windows);
            (void)app;
            call.reply().json(count);
        });
        // How many launchers the stand-in opener has recorded so far.
        add(dispatcher, "probe_launches", [](Call& call) {
            int count = 0;
            if (const char* dir = std::getenv("OPENER_RECORD_DIR")) {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(dir, error))
                    count += entry.path().extension() == ".rec" ? 1 : 0;
            }
            call.reply().json(count);
        });
    });
}
