/*
 * Registers small queries that answer straight from managed state or the environment. The three
 * launch queues share one template and differ only in the queue type. Taking a queue empties it,
 * so a second call returns only what arrived in between.
 */
#include "commands/app_queries.hpp"

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "environment.hpp"
#include "launch/pending.hpp"

namespace vantle::commands {

namespace {

// Empties the queue; its lock is held only for the move, the JSON is written after.
template <class Queue> void take_pending(shell::CommandRequest& request, Services& services) {
    // The key "pending" is no argument the page sends; it only names the field in the failure text
    // when the queue type is not managed.
    auto queue = Args(request).state<Queue>(services.state, "pending");
    if (!queue)
        return answer_decode_error(request, queue.error());
    auto records = (*queue)->take_all();
    request.reply.json_text(launch::to_json_text(records));
}

} // namespace

void register_app_query_commands(Dispatcher& dispatcher) {
    dispatcher.add("take_pending_open", Kind::Now, take_pending<launch::PendingOpen>);
    dispatcher.add("take_pending_rooms", Kind::Now, take_pending<launch::PendingRooms>);
    dispatcher.add("take_pending_cloud_links", Kind::Now, take_pending<launch::PendingCloudLinks>);
    dispatcher.add("sharing_disabled_by_env", Kind::Now, [](shell::CommandRequest& request, Services&) {
        request.reply.json(environment::sharing_disabled_by_env());
    });
    dispatcher.add("webview_version", Kind::Now, [](shell::CommandRequest& request, Services&) {
        request.reply.json(environment::webview_version());
    });
}

} // namespace vantle::commands
