#include "agents/commands.hpp"

#include "agents/connect/claude_code.hpp"
#include "agents/connect/config_worker.hpp"
#include "commands/road.hpp"

namespace vantle::agents {

using commands::Call;
using Worker = commands::State<connect::ConfigWorker, "agent configuration worker">;

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<connect::ConfigWorker>(dispatcher.services().runtime);
    // The file may be 64 MiB: it is read on the configuration worker, not on the main thread.
    commands::add(dispatcher, "claude_code_old_entries", [](Call& call, Worker worker) {
        worker->serial.post(
            [reply = call.reply()]() mutable { reply.json(connect::read_claude_code_entries()); });
    });
}

} // namespace vantle::agents
