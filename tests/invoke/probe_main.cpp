// vantle-invoke-probe: the command harness with probe commands that exist only in the test
// build, for checking the harness and the invocation path where no real body fits yet.
#include "base/panic.hpp"
#include "base/runtime.hpp"
#include "commands/road.hpp"
#include "invoke/harness.hpp"
#include "shell/channel/page.hpp"
#include "shell/files/file_scope.hpp"

#include <thread>

using namespace vantle::commands;

// Probes of other areas, each in its area's test folder.
void add_agent_config_probes(Dispatcher& dispatcher);
void add_permission_probes(Dispatcher& dispatcher);
void add_permission_verbs(vantle::invoke::ControlVerbs& verbs);
void add_programs_probes(Dispatcher& dispatcher);
void add_programs_verbs(vantle::invoke::ControlVerbs& verbs);
void add_launch_plan_probes(Dispatcher& dispatcher);

namespace {

// Two kinds of object a page may hold by id.
struct Apple {
    int n = 0;
};
// Has the same content as Apple, so just the C++ type can tell them apart when the resource table
// looks up an id.
struct Pear {
    int n = 0;
};

// Each row gives the command's argument names and types, and the names are what error messages
// quote. The bodies below are lambdas whose parameter names cannot be read by other code, so the
// order and types of their parameters must agree with the row.
const CommandSpec PROBE_TABLE[] = {
    {"probe_add_resource", {{{"kind", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_get_resource",
     {{{"rid", "u32", false}, {"kind", "string", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"probe_allowed", {{{"path", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_bytes", {}, {"x-probe"}, Kind::Raw, WindowRule::Any},
    {"probe_host", {{{"id", "u32", false}}}, {}, Kind::Now, WindowRule::MainAndHost},
    {"probe_main", {}, {}, Kind::Task, WindowRule::Any},
    {"probe_panic", {}, {}, Kind::Task, WindowRule::Any},
    {"probe_sleep", {{{"ms", "u32", false}}}, {}, Kind::Task, WindowRule::Any},
    {"probe_status", {{{"dir", "path", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"probe_stream", {{{"events", "channel", false}}}, {}, Kind::Task, WindowRule::Any},
};

// The rows are added first, then a body is attached to each under the same name.
void add_probes(Dispatcher& d) {
    d.add_table(PROBE_TABLE);
    // The object goes into the table of the page that made the call, and the reply is its id. Any
    // kind other than "apple" stores a Pear.
    add(d, "probe_add_resource", [](Call& call, std::string kind) {
        shell::ResourceTable& table = call.request.caller()->page()->resources;
        call.reply().json(kind == "apple" ? table.add(std::make_shared<Apple>())
                                          : table.add(std::make_shared<Pear>()));
    });
    add(d, "probe_get_resource", [](Call& call, uint32_t rid, std::string kind) {
        shell::ResourceTable& table = call.request.caller()->page()->resources;
        // The two lookups return different types, so a lambda called on the spot reduces both to
        // one: an error text, or nullopt when the id was found with the right type.
        auto refusal = [&]() -> std::optional<std::string> {
            if (kind == "apple") {
                auto apple = table.get<Apple>(rid);
                return apple ? std::nullopt : std::optional(apple.error().message);
            }
            auto pear = table.get<Pear>(rid);
            return pear ? std::nullopt : std::optional(pear.error().message);
        }();
        if (refusal)
            call.reply().error_text(*refusal);
        else
            call.reply().json(kind);
    });
    add_agent_config_probes(d);
    add_permission_probes(d);
    add_programs_probes(d);
    add_launch_plan_probes(d);
    add(d, "probe_status", [](Call& call, std::string dir) { call.reply().json(dir); });
    add(d, "probe_host", [](Call& call, uint32_t id) { call.reply().json(id); });
    add(d, "probe_allowed", [](Call& call, std::string path) {
        call.reply().json(call.state<shell::FileScope>().is_allowed(path));
    });
    // The channel is taken by value, so it lives until the body returns, after the reply. Its end
    // message can therefore not overtake the sends.
    add(d, "probe_stream", [](Call& call, shell::Channel events) {
        for (int i = 1; i <= 3; ++i)
            events.send(i);
        // The length is given because the data starts with a zero byte; without it the string
        // would stop there and be empty.
        events.send_bytes(std::string("\x00\x01", 2));
        // Four counts the three numbers and the one bytes message.
        call.services.events.emit("probe://done", {{"sent", 4}});
        call.reply().json(nullptr);
    });
    add(d, "probe_sleep", [](Call& call, uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        call.reply().json(ms);
    });
    // The body waits in recv until the main thread has run the lambda, so it must itself run on
    // another thread or it would wait for ever.
    add(d, "probe_main", [](Call& call) {
        auto [sender, receiver] = base::runtime::oneshot::channel<std::string>();
        // The sender is moved behind a shared_ptr so that the lambda can be copied; copies then
        // share the one sender.
        auto shared = std::make_shared<decltype(sender)>(std::move(sender));
        call.services.run_on_main([shared] { shared->send("from the main thread"); });
        call.reply().json(receiver.recv().value_or("lost"));
    });
    // The body gives no reply of its own, so the error that the test reads has to come from the
    // code that runs the task.
    add(d, "probe_panic", [](Call&) { base::panic("broken invariant"); });
    add(d, "probe_bytes", [](Call& call) {
        shell::CommandRequest& request = call.request;
        if (!request.is_raw())
            return call.reply().error_text("probe_bytes needs a raw request body");
        // std::get throws when the payload holds another type, so the is_raw check above has to
        // come first.
        auto& body = std::get<shell::RawBody>(request.payload).bytes;
        auto header = request.headers.find("x-probe");
        call.reply().bytes(body + (header == request.headers.end() ? "" : header->second));
    });
}

} // namespace

int main(int argc, char** argv) {
    vantle::invoke::ControlVerbs verbs;
    // The verbs must be complete before the call below, which moves them into run.
    add_permission_verbs(verbs);
    add_programs_verbs(verbs);
    return vantle::invoke::run(argc, argv, add_probes, std::move(verbs), vantle::invoke::Build::Probe);
}
