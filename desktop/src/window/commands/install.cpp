/*
 * Registers the set_interface_scale command, whose body passes the zoom state found in the
 * services, the data directory and the percentage on to set_interface_scale and returns its
 * result.
 */
#include "window/commands.hpp"

#include "commands/road.hpp"
#include "window/interface_scale.hpp"

namespace vantle::window {

using commands::Call;

namespace {

base::Result<void> set_interface_scale_command(Call& call, uint16_t percent) {
    return set_interface_scale(call.services.state.try_get<InterfaceZoom>(), call.services.paths.data_dir,
                               percent);
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState&) {
    commands::add(dispatcher, "set_interface_scale", set_interface_scale_command);
}

} // namespace vantle::window
