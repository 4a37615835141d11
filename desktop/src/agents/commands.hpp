#pragma once
// The agents area's commands: the report of Claude Code's old entries, on the agent
// configuration worker that the area registers.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::agents {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::agents
