#include "credentials/commands/fronts.hpp"

namespace vantle::credentials {

void install_oauth_loopback(commands::Dispatcher&, shell::ManagedState&) {}

} // namespace vantle::credentials
