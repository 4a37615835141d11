/*
 * Sets up the network area by running its three parts' install functions on one dispatcher and
 * state.
 */
#include "network/commands.hpp"
#include "network/commands/fronts.hpp"

namespace vantle::network {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    install_nearby(dispatcher, state);
    install_http(dispatcher, state);
    install_render(dispatcher, state);
}

} // namespace vantle::network
