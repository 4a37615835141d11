/*
 * Starts a GTK drag of one file and cleans up when it ends. A heap session holds the URI and the
 * ids of two handlers on the source widget: one hands the URI to the drop target, the other runs
 * at the drag's end and owns the session. The same disconnect serves the failure path, where the
 * drag never began.
 */
#include "shell/files/drag.hpp"

#include "shell/platform/gobject_ptr.hpp"
#include "shell/window/window.hpp"

#include <gtk/gtk.h>
#include <memory>

namespace shell {

namespace {

// What one drag keeps until it ends: the file's URI and the handlers on the source widget.
struct DragSession {
    std::string uri;
    GtkWidget* source = nullptr;
    gulong data_handler = 0;
    gulong end_handler = 0;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
    auto* session = static_cast<DragSession*>(user);
    // GTK expects a null-terminated array and copies the strings, so the session only lends its
    // buffer.
    gchar* uris[] = {session->uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

// Disconnecting the end handler releases the session (its destroy notify).
void disconnect(DragSession* session) {
    GtkWidget* source = session->source;
    g_signal_handler_disconnect(source, session->data_handler);
    // This one goes last: it frees the session, from which the other id could then no longer be
    // read.
    g_signal_handler_disconnect(source, session->end_handler);
}

void on_drag_end(GtkWidget* widget, GdkDragContext*, gpointer user) {
    disconnect(static_cast<DragSession*>(user));
    gtk_drag_source_unset(widget);
}

void release_session(gpointer session, GClosure*) {
    std::unique_ptr<DragSession>(static_cast<DragSession*>(session)).reset();
}

GObjectPtr<GdkPixbuf> decode_picture(const std::string& picture) {
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(picture.data()),
                                      picture.size(), &error);
    // The loader must be closed even after a failed write; the error slot is passed only if it is
    // still unset.
    ok = gdk_pixbuf_loader_close(loader.get(), ok ? &error : nullptr) && ok;
    if (error)
        g_error_free(error);
    // The loader owns the pixbuf, so a reference of our own keeps it when the loader is dropped;
    // null when decoding failed.
    return GObjectPtr<GdkPixbuf>::retain(ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr);
}

} // namespace

base::Result<void> start_file_drag(Window& window, const std::string& path, const std::string& picture) {
    return start_file_drag(GTK_WIDGET(window.gtk_window()), path, picture);
}

base::Result<void> start_file_drag(GtkWidget* source, const std::string& path, const std::string& picture) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return base::fail("failed to start drag");
    auto owned = std::make_unique<DragSession>(DragSession{uri, source, 0, 0});
    g_free(uri);
    // Stays usable after `owned` gives the session to the end handler, until that handler is
    // disconnected.
    DragSession* session = owned.get();

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    session->data_handler = g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), session);
    session->end_handler = g_signal_connect_data(source, "drag-end", G_CALLBACK(on_drag_end), owned.release(),
                                                 release_session, GConnectFlags(0));
    // Button 1, no triggering event, and -1, -1 for the pointer's current position.
    GdkDragContext* context =
        gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref(targets);
    if (!context) {
        disconnect(session);
        return base::fail("failed to start drag");
    }
    if (auto icon = decode_picture(picture))
        gtk_drag_set_icon_pixbuf(context, icon.get(), 0, 0);
    return {};
}

} // namespace shell
