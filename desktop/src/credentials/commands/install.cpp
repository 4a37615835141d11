/*
 * Passes the same dispatcher and managed state to both installers, key ring first, then loopback.
 */
#include "credentials/commands.hpp"
#include "credentials/commands/fronts.hpp"

namespace vantle::credentials {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    install_key_ring(dispatcher, state);
    install_oauth_loopback(dispatcher, state);
}

} // namespace vantle::credentials
