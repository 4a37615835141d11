/*
 * Builds GTK file choosers and message boxes, shows them without waiting, and answers through a
 * callback. Each dialog keeps its state in a heap object tied to a signal handler, and GTK's
 * destroy notify for that handler frees it. The response handlers move the callback out of that
 * state before they destroy the dialog, since the state goes with it, and call it last.
 */
#include "shell/files/dialogs.hpp"

#include "shell/window/window.hpp"
#include "shell/window/window_control.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

namespace shell {

namespace {

// Gives null, meaning a dialog without a parent, when there is no window control, the label is a
// page view's, no window has it, or the window has no web view.
GtkWindow* parent_of(WindowControl* windows, std::string_view label) {
    if (!windows || is_page_view_label(label))
        return nullptr;
    Window* window = windows->host().window(label);
    return window && window->web_view() ? window->gtk_window() : nullptr;
}

// One open file chooser: owned by its "response" handler, freed when the handler goes with the
// chooser. The chooser itself is held until it has answered.
struct FileRun {
    GtkFileChooserNative* chooser = nullptr;
    FileDialogDone done;
};

void free_file_run(gpointer data, GClosure*) {
    std::unique_ptr<FileRun> run(static_cast<FileRun*>(data));
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* run = static_cast<FileRun*>(data);
    // Stays empty for any response but accept, which is how cancelling is reported.
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            // A file without a local path, such as one known only by a remote URI, gives null and
            // is left out.
            g_autofree char* path = g_file_get_path(G_FILE(item->data));
            if (path)
                chosen->emplace_back(path);
        }
        g_slist_free_full(files, g_object_unref);
        // If none of the chosen files had a local path, the answer is the same as for cancel, so
        // an accepted list holds at least one path.
        if (chosen->empty())
            chosen.reset();
    }
    // Everything still needed leaves `run` here, because the unref below frees it; the callback
    // comes last, when the chooser is already closed.
    FileDialogDone done = std::move(run->done);
    GtkFileChooserNative* chooser = std::exchange(run->chooser, nullptr);
    gtk_native_dialog_destroy(dialog);
    // Dropping our reference disconnects this handler and frees `run`.
    g_object_unref(chooser);
    done(std::move(chosen));
}

// One open message box: owned by its "destroy" handler, so a box that goes without a button
// (its parent window closed) still answers, with the dismissal label.
struct MessageRun {
    std::vector<std::string> buttons;
    std::string dismissed;
    std::function<void(std::string)> done;
};

void free_message_run(gpointer data, GClosure*) {
    // The callback is still set only when no response was handled; then the box closed by itself
    // and the dismissal label is the answer.
    std::unique_ptr<MessageRun> run(static_cast<MessageRun*>(data));
    if (run->done)
        run->done(run->dismissed);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* run = static_cast<MessageRun*>(data);
    std::string answer = run->dismissed;
    // Button responses are indexes into `buttons`, while GTK's own codes are negative: with "Yes"
    // and "No", pressing No gives 1 and so "No", and closing the box gives -4 and so the dismissal
    // label.
    if (response >= 0 && size_t(response) < run->buttons.size())
        answer = run->buttons[size_t(response)];
    auto done = std::move(run->done);
    // A moved-from std::function may still hold something, so it is cleared: destroying the dialog
    // runs free_message_run, which would otherwise answer a second time.
    run->done = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done)
        done(std::move(answer));
}

} // namespace

void show_file_dialog(WindowControl* windows, std::string_view parent_label, const FileDialogOptions& options,
                      FileDialogDone done) {
    namespace fs = std::filesystem;
    const bool save = options.mode == FileDialogOptions::Mode::save;
    // `directory` counts only when opening; a save ignores it.
    GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = parent_of(windows, parent_label);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.c_str(), parent, action,
                                                                save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (save)
        gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    else
        gtk_file_chooser_set_select_multiple(file_chooser, options.multiple);

    // A path that cannot be used leaves the chooser's own start folder. For a save,
    // "/home/u/report.txt" opens /home/u, if that folder exists, with report.txt filled in; for an
    // open, the file must exist to be preselected.
    if (options.default_path && !options.default_path->empty()) {
        fs::path start(*options.default_path);
        // With an error code the checks below give false instead of throwing, for instance inside
        // an unreadable folder.
        std::error_code ec;
        if (fs::is_directory(start, ec)) {
            gtk_file_chooser_set_current_folder(file_chooser, start.c_str());
        } else if (save) {
            if (start.has_parent_path() && fs::is_directory(start.parent_path(), ec))
                gtk_file_chooser_set_current_folder(file_chooser, start.parent_path().c_str());
            gtk_file_chooser_set_current_name(file_chooser, start.filename().c_str());
        } else if (fs::exists(start, ec)) {
            gtk_file_chooser_set_filename(file_chooser, start.c_str());
        }
    }
    for (const auto& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(file_chooser, gtk_filter); // takes the floating reference
    }

    auto run = std::make_unique<FileRun>(FileRun{chooser, std::move(done)});
    g_signal_connect_data(chooser, "response", G_CALLBACK(on_file_response), run.release(), free_file_run,
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void show_message_dialog(WindowControl* windows, std::string_view parent_label,
                         const MessageDialogOptions& options, std::function<void(std::string)> done) {
    GtkMessageType type = options.kind == MessageDialogOptions::Kind::error     ? GTK_MESSAGE_ERROR
                          : options.kind == MessageDialogOptions::Kind::warning ? GTK_MESSAGE_WARNING
                                                                                : GTK_MESSAGE_INFO;
    GtkWindow* parent = parent_of(windows, parent_label);
    // The message is data, never markup: it goes through "%s".
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0), type,
                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    for (size_t i = 0; i < options.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].c_str(), int(i));
    if (!options.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    // The labels are copied, since `options` may be gone by the time the box answers.
    auto run = std::make_unique<MessageRun>(MessageRun{options.buttons, options.dismissed, std::move(done)});
    // The response handler borrows the run; the destroy handler owns it and goes last.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), run.get());
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {}), run.release(),
                          free_message_run, GConnectFlags(0));
    gtk_widget_show(dialog);
}

} // namespace shell
