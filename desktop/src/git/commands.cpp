#include "git/commands.hpp"

#include "git/open_init.hpp"

namespace vantle::git {

void register_git_commands(commands::Dispatcher& dispatcher) {
    register_open_init_commands(dispatcher);
}

} // namespace vantle::git
