#include "base/serial_worker.hpp"
#include "commands/road.hpp"
#include "host/commands/fronts.hpp"
#include "host/permission/answers.hpp"

namespace vantle::host {

namespace {

using commands::Call;
using permission::Permissions;

// The permission commands run one at a time, in arrival order, off the main thread: a reply
// appends to the answer log, and its entries must never interleave.
struct PermissionWorker {
    explicit PermissionWorker(base::runtime::Runtime& runtime) : serial(runtime) {}
    base::runtime::SerialWorker serial;
};

using Store = commands::State<Permissions, "permissions">;
using Worker = commands::State<PermissionWorker, "permission worker">;

} // namespace

void install_permission(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<Permissions>();
    state.emplace<PermissionWorker>(dispatcher.services().runtime);

    commands::add(dispatcher, "permission_questions", [](Call& call, Store store, Worker worker) {
        worker->serial.post([reply = call.reply(), &store = *store]() mutable {
            reply.json_text(permission::questions_text(store));
        });
    });
    commands::add(dispatcher, "permission_answer",
                  [](Call& call, uint64_t id, std::optional<std::string> option, Store store, Worker worker) {
                      worker->serial.post([reply = call.reply(), &store = *store,
                                           &events = call.services.events, id,
                                           option = std::move(option)]() mutable {
                          permission::answer_question(store, events, id, std::move(option));
                          reply.json(nullptr);
                      });
                  });
    commands::add(dispatcher, "permission_pending", [](Call& call, Store store, Worker worker) {
        worker->serial.post(
            [reply = call.reply(), &store = *store, &events = call.services.events]() mutable {
                reply.json_text(permission::pending_text(store, events));
            });
    });
    commands::add(
        dispatcher, "permission_reply",
        [](Call& call, uint64_t id, std::string token, std::optional<std::string> option, Store store,
           Worker worker) {
            worker->serial.post([reply = call.reply(), &store = *store, &events = call.services.events,
                                 data_dir = call.services.paths.data_dir, id, token = std::move(token),
                                 option = std::move(option)]() mutable {
                auto replied =
                    permission::reply_question(store, events, data_dir, id, token, std::move(option));
                if (!replied)
                    return reply.error_text(replied.error().message);
                reply.json(nullptr);
            });
        });
}

} // namespace vantle::host
