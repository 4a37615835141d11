#pragma once
// The menu area's front: the managed NativeMenuState and the eight menu state commands.

#include "commands/dispatcher.hpp"
#include "shell/app/managed_state.hpp"

namespace vantle::menu {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::menu
