#include "credentials/commands/fronts.hpp"

namespace vantle::credentials {

void install_key_ring(commands::Dispatcher&, shell::ManagedState&) {}

} // namespace vantle::credentials
