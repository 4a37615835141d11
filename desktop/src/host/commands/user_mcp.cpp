#include "base/serial_worker.hpp"
#include "commands/road.hpp"
#include "host/commands/fronts.hpp"
#include "host/user_mcp/approvals.hpp"

namespace vantle::commands {

using host::user_mcp::UserMcpServer;

// The server argument: an object with "command" and optional "args" and "env", or an array of
// one to three elements in that order.
template <> struct Reader<UserMcpServer> {
    static base::Result<UserMcpServer> read(const Json& v) {
        UserMcpServer server;
        auto take_args = [&](const Json& item) -> base::Result<void> {
            server.args = TRY(Reader<std::vector<std::string>>::read(item));
            return {};
        };
        auto take_env = [&](const Json& item) -> base::Result<void> {
            server.env = TRY((Reader<std::map<std::string, std::string>>::read(item)));
            return {};
        };
        auto take_command = [&](const Json& item) -> base::Result<void> {
            server.command = TRY(Reader<std::string>::read(item));
            return {};
        };
        if (v.is_array()) {
            if (v.empty())
                return std::unexpected(invalid_length(0, "struct UserMcpServer with 3 elements"));
            if (v.size() > 3)
                return std::unexpected(invalid_length(v.size(), "3 elements in sequence"));
            std::function<base::Result<void>(const Json&)> takes[] = {take_command, take_args, take_env};
            for (size_t i = 0; i < v.size(); ++i)
                TRY(takes[i](v[i]));
            return server;
        }
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct UserMcpServer"));
        bool has_command = false;
        // Members in key order, as the reader meets them: args, command, env.
        for (const auto& [key, item] : v.items()) {
            if ((key == "args" || key == "command" || key == "env") && given_twice(v, key))
                return std::unexpected(duplicate_field(key));
            base::Result<void> taken;
            if (key == "args")
                taken = take_args(item);
            else if (key == "command") {
                taken = take_command(item);
                has_command = true;
            } else if (key == "env")
                taken = take_env(item);
            TRY(std::move(taken));
        }
        if (!has_command)
            return std::unexpected(missing_field("command"));
        return server;
    }
};

} // namespace vantle::commands

namespace vantle::host {

namespace {

using commands::Call;
namespace um = user_mcp;
using user_mcp::UserMcpServer;

// The three approval commands read, write and flush user-mcp-servers.json: they run one at a
// time, in arrival order, off the main thread (their rows are Serial rows on this worker).
struct ApprovalWorker {
    explicit ApprovalWorker(base::runtime::Runtime& runtime) : serial(runtime) {}
    base::runtime::SerialWorker serial;
};

} // namespace

void install_user_mcp(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    auto& worker = state.emplace<ApprovalWorker>(dispatcher.services().runtime);
    dispatcher.add_worker("approval", worker.serial);
    state.emplace<um::ApprovalStore>();

    // The road has applied the start guard (capability, then window) before these run.
    commands::add(dispatcher, "mcp_stdio_approve",
                  [](Call& call, std::string id, UserMcpServer server, std::optional<bool> keep_env) {
                      return call.state<um::ApprovalStore>().approve(
                          call.services.paths.data_dir, id, std::move(server),
                          keep_env.value_or(false) ? um::KeepEnv::yes : um::KeepEnv::no);
                  });
    commands::add(dispatcher, "mcp_stdio_forget", [](Call& call, std::string id) {
        return call.state<um::ApprovalStore>().forget(call.services.paths.data_dir, id);
    });
    commands::add(dispatcher, "mcp_stdio_approval",
                  [](Call& call, std::string id) -> base::Result<commands::Reply> {
                      TRY(um::check_server_id(id));
                      std::string path = TRY(um::servers_file_path(call.services.paths.data_dir));
                      auto server = call.state<um::ApprovalStore>().find(path, id);
                      if (!server)
                          return commands::Reply(commands::Json(nullptr));
                      return commands::Reply(commands::JsonText{um::approval_view_text(*server)});
                  });
}

} // namespace vantle::host
