#include "network/nearby.hpp"
#include "commands/road.hpp"
#include "network/commands/fronts.hpp"
#include "network/nearby/announce.hpp"

namespace vantle::network {

void install_nearby(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<Nearby>();
    commands::add(
        dispatcher, "nearby_announce",
        [](commands::Call& call, std::vector<std::string> tags, commands::State<Nearby, "nearby"> nearby) {
            auto seen = nearby::announce::nearby_announce(*nearby, tags);
            if (!seen)
                return call.reply().error_text(seen.error().message);
            call.reply().json(*seen);
        });
}

} // namespace vantle::network
