/*
 * Runs the area's three installers in turn on the same dispatcher and managed state.
 */
#include "host/commands.hpp"

#include "host/commands/fronts.hpp"

namespace vantle::host {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    install_permission(dispatcher, state);
    install_programs(dispatcher, state);
    install_user_mcp(dispatcher, state);
}

} // namespace vantle::host
