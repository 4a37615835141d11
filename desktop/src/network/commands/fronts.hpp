#pragma once
// The network area's front is in parts: nearby rooms, proxied HTTP requests, page renders.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::network {

void install_nearby(commands::Dispatcher& dispatcher, shell::ManagedState& state);
void install_http(commands::Dispatcher& dispatcher, shell::ManagedState& state);
void install_render(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::network
