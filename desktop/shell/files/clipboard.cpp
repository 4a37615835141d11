/*
 * Reads and writes the desktop clipboard through GTK's callbacks. A read passes the caller's
 * function on the heap from one callback to the next, and the last one calls and frees it. Plain
 * text is handed to GTK to keep, while HTML is offered together with its plain text and produced
 * by `give` each time a paste asks, until `clear` frees the offer.
 */
#include "shell/files/clipboard.hpp"

#include <gtk/gtk.h>

#include <array>
#include <memory>

namespace shell {

namespace {

constexpr const char* NO_TEXT = "The clipboard holds no text.";

GtkClipboard* clipboard() {
    return gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
}

// What the clipboard owns while it is ours; freed by GTK's clear callback.
struct Offer {
    std::string html;
    std::string plain;
};

enum Info : guint { PLAIN = 1, HTML = 2 };

// Runs once per request and so only reads the offer. `info` is the number the requested target was
// registered with: HTML sends the bytes as they are, in units of 8 bits, and for the text targets
// GTK converts to the encoding asked for.
void give(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    const auto* offer = static_cast<const Offer*>(user);
    if (info == HTML) {
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(offer->html.data()), int(offer->html.size()));
        return;
    }
    gtk_selection_data_set_text(data, offer->plain.data(), int(offer->plain.size()));
}

void clear(GtkClipboard*, gpointer user) {
    std::unique_ptr<Offer> offer(static_cast<Offer*>(user));
}

} // namespace

void read_clipboard_text(std::function<void(base::Result<std::string>)> done) {
    auto holder = std::make_unique<std::function<void(base::Result<std::string>)>>(std::move(done));
    gtk_clipboard_request_text(
        clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer user) {
            // Owns the function again, so it is freed on return unless the second request below
            // takes it.
            std::unique_ptr<std::function<void(base::Result<std::string>)>> done(
                static_cast<std::function<void(base::Result<std::string>)>*>(user));
            if (text)
                return (*done)(std::string(text));
            // GTK gives no text for an empty one too: an offered text target means the empty text.
            gtk_clipboard_request_targets(
                clipboard(),
                [](GtkClipboard*, GdkAtom* targets, gint count, gpointer user) {
                    std::unique_ptr<std::function<void(base::Result<std::string>)>> done(
                        static_cast<std::function<void(base::Result<std::string>)>*>(user));
                    if (targets && gtk_targets_include_text(targets, count))
                        return (*done)(std::string());
                    (*done)(base::fail(NO_TEXT));
                },
                done.release());
        },
        holder.release());
}

void write_clipboard_text(std::string text) {
    gtk_clipboard_set_text(clipboard(), text.data(), int(text.size()));
}

void write_clipboard_html(std::string html, std::string plain) {
    auto targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/html"), 0, HTML);
    gtk_target_list_add_text_targets(targets, PLAIN);
    int count = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &count);
    // Kept by the unique_ptr until GTK accepts, because on failure GTK ignores the callbacks and
    // `clear` would not free it.
    auto offer = std::make_unique<Offer>(Offer{std::move(html), std::move(plain)});
    // GTK owns the offer from here: `clear` frees it when the clipboard changes hands.
    if (gtk_clipboard_set_with_data(clipboard(), entries, guint(count), give, clear, offer.get()))
        offer.release();
    gtk_target_table_free(entries, count);
    gtk_target_list_unref(targets);
}

} // namespace shell
