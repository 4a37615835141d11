#include "network/commands/fronts.hpp"

namespace vantle::network {

void install_nearby(commands::Dispatcher&, shell::ManagedState&) {}

} // namespace vantle::network
