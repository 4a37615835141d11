/*
 * Passes GTK no command-line arguments and reports failure instead of ending the process.
 */
#include "shell/app/display.hpp"

#include <gtk/gtk.h>

namespace shell {

bool open_display() {
    return gtk_init_check(nullptr, nullptr);
}

} // namespace shell
