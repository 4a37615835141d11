#include "commands/dispatcher.hpp"

namespace vantle::commands {

// Each area installs its own commands; add one line per area.
void register_all_commands(Dispatcher&) {}

} // namespace vantle::commands
