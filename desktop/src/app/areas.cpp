/*
 * Runs the install functions of the areas in two passes. The first, called from the AppCore
 * constructor, gives each area the same dispatcher and managed state and needs no display. The
 * second, called from the run's setup, gives the App to the areas that have display hooks.
 */
#include "app/areas.hpp"

#include "agents/commands.hpp"
#include "credentials/commands.hpp"
#include "files/clipboard_display.hpp"
#include "files/commands.hpp"
#include "fonts/commands.hpp"
#include "git/commands.hpp"
#include "host/commands.hpp"
#include "launch/commands.hpp"
#include "menu/commands.hpp"
#include "network/commands.hpp"
#include "network/display.hpp"
#include "system/commands.hpp"
#include "system/display.hpp"
#include "updates/commands.hpp"
#include "updates/display.hpp"
#include "window/commands.hpp"
#include "window/display.hpp"

namespace vantle::app {

// One line per area.
void install_areas(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    launch::install(dispatcher, state);
    files::install(dispatcher, state);
    git::install(dispatcher, state);
    system::install(dispatcher, state);
    window::install(dispatcher, state);
    credentials::install(dispatcher, state);
    network::install(dispatcher, state);
    fonts::install(dispatcher, state);
    agents::install(dispatcher, state);
    host::install(dispatcher, state);
    updates::install(dispatcher, state);
    menu::install(dispatcher, state);
}

// Setup calls this right after create_window succeeds; the window and clipboard hooks are given
// the label of that window, so it must exist by then.
void install_displays(shell::App& app, const std::string& main_label) {
    window::install_display(app, main_label);
    system::install_display(app);
    files::clipboard::install_display(app, main_label);
    network::install_display(app);
    updates::install_display(app);
}

} // namespace vantle::app
