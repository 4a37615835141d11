/*
 * Registers nearby_announce, which hands the page's tags to the announcer together with the single
 * Nearby state created here, so successive calls work on the same object.
 */
#include "network/nearby.hpp"
#include "commands/road.hpp"
#include "network/commands/fronts.hpp"
#include "network/nearby/announce.hpp"

namespace vantle::network {

void install_nearby(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<Nearby>();
    commands::add(
        dispatcher, "nearby_announce",
        [](commands::Call&, std::vector<std::string> tags, commands::State<Nearby, "nearby"> nearby) {
            return nearby::announce::nearby_announce(*nearby, tags);
        });
}

} // namespace vantle::network
