// The native drag under Xvfb: a drag of one file begins from a real window, and the X selection
// that drop targets read (XdndSelection) offers that file's URI as text/uri-list.
#include "shell/files/drag.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

namespace {

// The URIs the XdndSelection offers, read the way a drop target reads them; a watchdog ends the
// wait should the selection never answer.
std::vector<std::string> selection_uris() {
    GtkClipboard* selection = gtk_clipboard_get(gdk_atom_intern_static_string("XdndSelection"));
    struct Wait {
        std::vector<std::string> uris;
        bool done = false;
    } wait;
    gtk_clipboard_request_uris(
        selection,
        [](GtkClipboard*, gchar** uris, gpointer user) {
            auto* w = static_cast<Wait*>(user);
            for (gchar** u = uris; u && *u; ++u)
                w->uris.emplace_back(*u);
            w->done = true;
        },
        &wait);
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!wait.done && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(wait.done) << "the selection did not answer";
    return wait.uris;
}

GtkWidget* shown_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_widget_show_all(window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return window;
}

} // namespace

TEST(NativeDrag, OffersTheFileAsAUriListWhatEverThePicture) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    test_support::TempDir dir("vantle-drag");
    const std::string path = (dir.path / "Frame 1.png").string();
    std::ofstream(path) << "file";
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    const std::string expected = uri;
    g_free(uri);

    // A few zero bytes decode as no image: the drag goes on with the default icon.
    for (const std::string& picture : {std::string(4, '\0'), std::string()}) {
        GtkWidget* window = shown_window();
        auto started = shell::start_file_drag(window, path, picture);
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_EQ(selection_uris(), std::vector<std::string>{expected});
        gtk_widget_destroy(window);
    }
}
