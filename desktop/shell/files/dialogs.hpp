#pragma once
// File choosers and message boxes, modal to a window and never blocking the main loop: each
// call returns at once and its callback runs on the main thread when the dialog closes.
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class WindowControl;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot; never empty
};

struct FileDialogOptions {
    enum class Mode { open, save } mode = Mode::open;
    std::string title;
    std::optional<std::string> default_path; // a folder to start in, or a file to preselect
    std::vector<FileFilter> filters;
    bool multiple = false;  // open only
    bool directory = false; // open only: folders instead of files
};

// The chosen paths (one unless `multiple`); nothing when the user cancelled.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

// Opens a GtkFileChooserNative (the portal's chooser when one runs, else GTK's own) over the
// window `parent_label` of `windows`; without that window the dialog has no parent.
void show_file_dialog(WindowControl* windows, std::string_view parent_label, const FileDialogOptions& options,
                      FileDialogDone done);

struct MessageDialogOptions {
    enum class Kind { info, warning, error } kind = Kind::info;
    std::string title;
    std::string message;
    std::vector<std::string> buttons; // labels, the first the default
    std::string dismissed;            // the answer when the box is closed without a button
};

// Answers the label of the pressed button (or `dismissed`).
void show_message_dialog(WindowControl* windows, std::string_view parent_label,
                         const MessageDialogOptions& options, std::function<void(std::string)> done);

} // namespace shell
