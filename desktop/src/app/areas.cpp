#include "app/areas.hpp"

#include "agents/commands.hpp"
#include "credentials/commands.hpp"
#include "files/commands.hpp"
#include "fonts/commands.hpp"
#include "git/commands.hpp"
#include "host/commands.hpp"
#include "launch/commands.hpp"
#include "menu/commands.hpp"
#include "network/commands.hpp"
#include "system/commands.hpp"
#include "updates/commands.hpp"

namespace vantle::app {

// One line per area.
void install_areas(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    launch::install(dispatcher, state);
    files::install(dispatcher, state);
    git::install(dispatcher, state);
    system::install(dispatcher, state);
    credentials::install(dispatcher, state);
    network::install(dispatcher, state);
    fonts::install(dispatcher, state);
    agents::install(dispatcher, state);
    host::install(dispatcher, state);
    updates::install(dispatcher, state);
    menu::install(dispatcher, state);
}

} // namespace vantle::app
