#include "shell/files/clipboard_files.hpp"

#include "shell/window/window.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace shell {

namespace {

using Done = std::function<void(UriListAnswer)>;

void received(GtkClipboard*, GtkSelectionData* data, gpointer user_data) {
    std::unique_ptr<Done> done(static_cast<Done*>(user_data));
    // GTK tells no owner, a refused target and a failed conversion apart no further than a
    // negative length.
    gint length = data ? gtk_selection_data_get_length(data) : -1;
    if (length < 0) {
        (*done)({UriListAnswer::Kind::nothing, {}});
        return;
    }
    const guchar* bytes = gtk_selection_data_get_data(data);
    (*done)({UriListAnswer::Kind::text,
             bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length))
                   : std::string()});
}

} // namespace

void request_clipboard_uri_list(Window* window, std::function<void(UriListAnswer)> done) {
    GdkDisplay* display =
        window ? gtk_widget_get_display(GTK_WIDGET(window->gtk_window())) : gdk_display_get_default();
    if (!display) {
        done({UriListAnswer::Kind::no_display, {}});
        return;
    }
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    // GTK always calls back, on a time-out of its own too; the callback owns the closure then.
    auto owned = std::make_unique<Done>(std::move(done));
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"), received,
                                   owned.release());
}

} // namespace shell
