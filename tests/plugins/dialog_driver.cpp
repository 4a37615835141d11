/*
 * Lets a test drive an open GTK dialog from two commands, without blocking the main loop. A
 * handler packs the title, the responder and a step into a Pending and gives it to watch, whose
 * timer looks the window up again on each tick and runs the step on it. A step that returns false
 * is run again on a later tick, so a slow chooser is asked for a change first and checked
 * afterwards. The step that finishes sends the answer itself; the timer answers only when the
 * deadline passes, so a call is answered once.
 */
#include "plugins/dialog_driver.hpp"

#include "commands/road.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>

using namespace vantle::commands;

namespace probe {

namespace {

// The names must match those given to add below. `paths` is marked with true and arrives as a
// std::optional, since only "accept" reads it.
const CommandSpec DIALOG_TABLE[] = {
    {"probe_dialog_ready", {{{"title", "string"}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_dialog_answer",
     {{{"title", "string"}, {"action", "string"}, {"paths", "string[]", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
};

// Covers the whole control, both the wait for the window and the time its step needs to settle:
// about 1500 ticks of 20 ms.
constexpr auto PATIENCE = std::chrono::seconds(30);
constexpr guint TICK_MS = 20;

// The mapped top-level window titled `title`; borrowed.
GtkWindow* find_window(const std::string& title) {
    // The list belongs to the caller but its windows do not, so only the list is freed. The result
    // holds no reference either, which is why watch looks it up afresh on each tick.
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item && !found; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        // An untitled window gives null here, which must not reach the string comparison.
        const char* text = gtk_window_get_title(window);
        if (text && title == text && gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = window;
    }
    g_list_free(windows);
    return found;
}

// A set, so that neither the order of the selection nor a path named twice matters when accept
// compares it.
std::set<std::string> chosen(GtkFileChooser* chooser) {
    std::set<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next)
        paths.insert(static_cast<const char*>(item->data));
    g_slist_free_full(names, g_free);
    return paths;
}

// The chooser's list of files: the tree view below `widget` whose model carries a GFile column.
void find_file_list(GtkWidget* widget, GtkTreeView** found, int* column) {
    // gtk_container_forall cannot be stopped early, so once the list is found the remaining calls
    // return here and the first match stands.
    if (*found)
        return;
    if (GTK_IS_TREE_VIEW(widget)) {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
        for (int i = 0; model && i < gtk_tree_model_get_n_columns(model); ++i) {
            if (gtk_tree_model_get_column_type(model, i) == G_TYPE_FILE) {
                *found = GTK_TREE_VIEW(widget);
                *column = i;
                return;
            }
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        // The callback is a plain C function with one data pointer, so both results travel in this
        // struct. It may live on the stack because forall finishes before it returns. forall also
        // visits internal children, which composite widgets such as the chooser hide from foreach.
        struct Search {
            GtkTreeView** found;
            int* column;
        } search{found, column};
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                auto* search = static_cast<Search*>(data);
                find_file_list(child, search->found, search->column);
            },
            &search);
    }
}

// Selects the listed rows of `paths` as a user's ctrl+click would. GTK's own select_filename
// moves the list's cursor, which clears every earlier selection, so it chooses one file only.
void select_rows(GtkWindow* window, const std::set<std::string>& paths) {
    GtkTreeView* list = nullptr;
    int column = 0;
    find_file_list(GTK_WIDGET(window), &list, &column);
    // Nothing is reported here: accept still sees the wrong selection on the next tick and tries
    // again.
    if (!list)
        return;
    GtkTreeModel* model = gtk_tree_view_get_model(list);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
    GtkTreeIter row;
    // Walks the top-level rows only and adds to the selection. Files the chooser has not loaded
    // yet have no row, and are picked up when accept calls again.
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        GFile* file = nullptr;
        // The model hands out a new reference for an object column, hence the unref below; a row
        // without a file gives null.
        gtk_tree_model_get(model, &row, column, &file, -1);
        if (!file)
            continue;
        g_autofree char* path = g_file_get_path(file);
        g_object_unref(file);
        if (path && paths.contains(path))
            gtk_tree_selection_select_iter(selection, &row);
    }
}

// One control waiting for its dialog: run on the main loop every tick until `step` says done.
struct Pending {
    std::string title;
    shell::Responder reply;
    // Acts on the found dialog; true when the control is finished.
    std::function<bool(GtkWindow*)> step;
    // What the dialog showed when it did not settle, for the failure text.
    std::shared_ptr<std::string> seen = std::make_shared<std::string>();
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + PATIENCE;
};

// Ownership passes to the GLib source: its destroy function deletes the Pending after the callback
// has returned G_SOURCE_REMOVE, so the callback can use it to the end.
void watch(std::unique_ptr<Pending> pending) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, TICK_MS,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            // The step runs before the deadline is checked, so a dialog that becomes ready on the
            // last tick still succeeds.
            if (GtkWindow* window = find_window(pending->title); window && pending->step(window))
                return G_SOURCE_REMOVE;
            if (std::chrono::steady_clock::now() > pending->deadline) {
                // `seen` is empty when no step left a note, so probe_dialog_ready gives this same
                // text for a window that is shown but never gets the focus.
                pending->reply.error_text(pending->seen->empty() ? "no dialog titled " + pending->title
                                                                 : *pending->seen);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        pending.release(),
        [](gpointer data) { std::unique_ptr<Pending> owned(static_cast<Pending*>(data)); });
}

// Selects `paths` once, then accepts when the chooser shows exactly them.
std::function<bool(GtkWindow*)> accept(std::vector<std::string> paths, shell::Responder reply,
                                       std::shared_ptr<std::string> seen) {
    // `applied` keeps its value between ticks because the closure is mutable and stored in the
    // Pending; `seen` is shared with that Pending, where watch reads it on expiry.
    return [paths = std::move(paths), reply, seen, applied = false](GtkWindow* window) mutable {
        if (!GTK_IS_FILE_CHOOSER(window) || paths.empty()) {
            reply.error_text("accept needs a file chooser and paths");
            return true;
        }
        auto* chooser = GTK_FILE_CHOOSER(window);
        const bool save = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
        // The first path decides the folder for all of them. To choose the folder /t/deep the
        // chooser must be in /t, and the path needs to be written without a trailing slash, as the
        // parent of "/t/deep/" is /t/deep itself.
        const std::filesystem::path first(paths.front());
        const std::string folder = first.parent_path().string();
        // The chooser changes folders and loads them in the background: first its folder, then
        // the selection, each checked on later ticks until the chooser shows it.
        g_autofree char* current_folder = gtk_file_chooser_get_current_folder(chooser);
        if (!current_folder || folder != current_folder) {
            // Asked for once only: a repeated request on each tick would start the loading of the
            // folder over.
            if (!applied)
                gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            applied = true;
            *seen = std::string("the chooser is in ") + (current_folder ? current_folder : "no folder");
            return false;
        }
        if (save) {
            // Joins the current folder and the name in the entry, so a chooser opened on this very
            // path passes at once.
            g_autofree char* current = gtk_file_chooser_get_filename(chooser);
            if (!current || paths.front() != current) {
                gtk_file_chooser_set_current_name(chooser, first.filename().c_str());
                *seen = std::string("the chooser shows ") + (current ? current : "nothing");
                return false;
            }
        } else if (auto shown = chosen(chooser); shown != std::set<std::string>(paths.begin(), paths.end())) {
            // Repeated on each tick until the chooser shows the selection, as the rows may still
            // be loading.
            if (paths.size() == 1)
                gtk_file_chooser_select_filename(chooser, paths.front().c_str());
            else
                select_rows(window, std::set<std::string>(paths.begin(), paths.end()));
            *seen = "the chooser shows";
            for (const auto& path : shown)
                *seen += " " + path;
            return false;
        }
        // As a click on the accept button: a save chooser checks the name first and then
        // presses the button again itself.
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
        if (!button) {
            reply.error_text("the chooser has no accept button");
            return true;
        }
        // The click runs the dialog's response handlers at once and they may destroy the window,
        // so nothing below touches it.
        gtk_button_clicked(GTK_BUTTON(button));
        reply.json(nullptr);
        return true;
    };
}

} // namespace

void add_dialog_controls(Dispatcher& dispatcher) {
    dispatcher.add_table(DIALOG_TABLE);
    add(dispatcher, "probe_dialog_ready", [](Call& call, std::string title) {
        // The handler returns before the dialog is dealt with, so the steps keep this responder
        // and not the Call.
        shell::Responder reply = call.reply();
        watch(std::make_unique<Pending>(Pending{title, reply, [reply](GtkWindow* window) mutable {
                                                    if (!gtk_window_is_active(window))
                                                        return false;
                                                    reply.json(nullptr);
                                                    return true;
                                                }}));
    });
    add(dispatcher, "probe_dialog_answer",
        [](Call& call, std::string title, std::string action, std::optional<std::vector<std::string>> paths) {
            shell::Responder reply = call.reply();
            std::function<bool(GtkWindow*)> step;
            auto seen = std::make_shared<std::string>();
            if (action == "accept") {
                // Left-out paths become an empty list, which accept refuses once the dialog is
                // found.
                step = accept(paths.value_or(std::vector<std::string>{}), reply, seen);
            } else if (action == "close") {
                // GtkDialog turns this signal into a delete event, so the opener receives
                // GTK_RESPONSE_DELETE_EVENT.
                step = [reply](GtkWindow* window) mutable {
                    // The key binding of Escape on every GtkDialog.
                    g_signal_emit_by_name(window, "close");
                    reply.json(nullptr);
                    return true;
                };
            } else if (action == "default") {
                // GTK activates the focused widget instead if that one is set to receive the
                // default action.
                step = [reply](GtkWindow* window) mutable {
                    if (!gtk_window_activate_default(window))
                        reply.error_text("the dialog has no default button");
                    else
                        reply.json(nullptr);
                    return true;
                };
            } else {
                // Answered at once, with no timer started.
                return call.reply().error_text("unknown action " + action);
            }
            watch(std::make_unique<Pending>(Pending{title, reply, std::move(step), seen}));
        });
}

} // namespace probe
