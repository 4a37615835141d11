#include "commands/app_queries.hpp"
#include "commands/dispatcher.hpp"
#include "git/commands.hpp"

namespace vantle::commands {

// Each area installs its own commands; add one line per area.
void register_all_commands(Dispatcher& dispatcher) {
    register_app_query_commands(dispatcher);
    git::register_git_commands(dispatcher);
}

} // namespace vantle::commands
