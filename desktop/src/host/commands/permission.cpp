#include "base/serial_worker.hpp"
#include "commands/road.hpp"
#include "host/commands/fronts.hpp"
#include "host/permission/answers.hpp"

namespace vantle::host {

namespace {

using commands::Call;
using permission::Permissions;

// The permission commands run one at a time, in arrival order, off the main thread (their rows
// are Serial rows on this worker): a reply appends to the answer log, and its entries must
// never interleave.
struct PermissionWorker {
    explicit PermissionWorker(base::runtime::Runtime& runtime) : serial(runtime) {}
    base::runtime::SerialWorker serial;
};

using Store = commands::State<Permissions, "permissions">;

} // namespace

void install_permission(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<Permissions>();
    auto& worker = state.emplace<PermissionWorker>(dispatcher.services().runtime);
    dispatcher.add_worker("permission", worker.serial);

    commands::add(dispatcher, "permission_questions",
                  [](Call&, Store store) { return commands::JsonText{permission::questions_text(*store)}; });
    commands::add(
        dispatcher, "permission_answer",
        [](Call& call, uint64_t id, std::optional<std::string> option, Store store) -> base::Result<void> {
            permission::answer_question(*store, call.services.events, id, std::move(option));
            return {};
        });
    commands::add(dispatcher, "permission_pending", [](Call& call, Store store) {
        return commands::JsonText{permission::pending_text(*store, call.services.events)};
    });
    commands::add(
        dispatcher, "permission_reply",
        [](Call& call, uint64_t id, std::string token, std::optional<std::string> option, Store store) {
            return permission::reply_question(*store, call.services.events, call.services.paths.data_dir, id,
                                              token, std::move(option));
        });
}

} // namespace vantle::host
