#pragma once
// Probe-only controls of the dialogs that a page opened: they find the open dialog by its title
// and drive it through GTK's own API (the file chooser's selection, the dialog's response), so a
// test chooses files and presses buttons without timed keystrokes.
//
//   probe_dialog_ready {title}
//       null once a window of that title is on the screen and has the keyboard focus (for a
//       test that then types into it).
//   probe_dialog_answer {title, action, paths?}
//       action "accept": a file chooser selects `paths` (open: files or folders, all in one
//       folder; save: the one path to save as, which must be the one the page opened it on:
//       GTK's save chooser drops an accept that comes while it still completes a name changed
//       after it opened, and nothing public tells when that is done), and once it shows that
//       selection it is accepted; "close": the dialog is closed as Escape closes it;
//       "default": the default button is pressed, as Return presses it. null once done.
// Both fail with "no dialog titled <title>" when none appears within 30 seconds.

#include "commands/dispatcher.hpp"

namespace probe {

void add_dialog_controls(vantle::commands::Dispatcher& dispatcher);

} // namespace probe
