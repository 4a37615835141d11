#include "launch/commands.hpp"

#include "commands/road.hpp"
#include "launch/pending.hpp"

namespace vantle::launch {

namespace {

// Empties the queue; its lock is held only for the move, the JSON is written after.
template <class Queue>
commands::JsonText take_pending(commands::Call&, commands::State<Queue, "pending"> queue) {
    auto records = queue->take_all();
    return {to_json_text(records)};
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<PendingOpen>();
    state.emplace<PendingRooms>();
    state.emplace<PendingCloudLinks>();
    commands::add(dispatcher, "take_pending_open", take_pending<PendingOpen>);
    commands::add(dispatcher, "take_pending_rooms", take_pending<PendingRooms>);
    commands::add(dispatcher, "take_pending_cloud_links", take_pending<PendingCloudLinks>);
}

} // namespace vantle::launch
