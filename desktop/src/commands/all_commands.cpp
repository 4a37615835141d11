#include "commands/app_queries.hpp"
#include "commands/dispatcher.hpp"
#include "files/grant_commands.hpp"
#include "git/commands.hpp"
#include "git/remote/commands.hpp"
#include "interface_scale.hpp"
#include "panic_record.hpp"

namespace vantle::commands {

// Each area installs its own commands; add one line per area.
void register_all_commands(Dispatcher& dispatcher) {
    register_app_query_commands(dispatcher);
    git::register_git_commands(dispatcher);
    files::register_grant_commands(dispatcher);
    lib::register_interface_scale_commands(dispatcher);
    lib::register_panic_record_commands(dispatcher);
    git::remote::register_remote_commands(dispatcher);
}

} // namespace vantle::commands
