#pragma once
// The credentials area's front is in two parts: the key-ring commands and the OAuth loopback.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::credentials {

void install_key_ring(commands::Dispatcher& dispatcher, shell::ManagedState& state);
void install_oauth_loopback(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::credentials
