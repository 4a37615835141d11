// vantle-invoke-probe: the command harness with probe commands that exist only in the test
// build, for checking the harness and the invocation path where no real body fits yet.
#include "base/panic.hpp"
#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "commands/window_rule.hpp"
#include "invoke/harness.hpp"
#include "shell/file_scope.hpp"

#include <thread>

using namespace vantle::commands;

namespace {

void add_probes(Dispatcher& d) {
    d.add("probe_status", Kind::Task, [](shell::CommandRequest& request, Services& services) {
        auto dir = Args(request).required<std::string>("dir");
        if (!dir)
            return answer_decode_error(request, dir.error());
        if (refused_by_window(request, WindowRule::MainGit, services))
            return;
        request.reply.json(*dir);
    });
    d.add("probe_host", Kind::Now, [](shell::CommandRequest& request, Services& services) {
        auto id = Args(request).required<uint32_t>("id");
        if (!id)
            return answer_decode_error(request, id.error());
        if (refused_by_window(request, WindowRule::MainAndHost, services))
            return;
        request.reply.json(*id);
    });
    d.add("probe_allowed", Kind::Now, [](shell::CommandRequest& request, Services& services) {
        auto path = Args(request).required<std::string>("path");
        if (!path)
            return answer_decode_error(request, path.error());
        request.reply.json(services.state.get<shell::FileScope>().is_allowed(*path));
    });
    d.add("probe_stream", Kind::Task, [](shell::CommandRequest& request, Services& services) {
        auto events = Args(request).channel("events");
        if (!events)
            return answer_decode_error(request, events.error());
        for (int i = 1; i <= 3; ++i)
            events->send(i);
        events->send_bytes(std::string("\x00\x01", 2));
        services.events.emit("probe://done", {{"sent", 4}});
        request.reply.json(nullptr);
    });
    d.add("probe_sleep", Kind::Task, [](shell::CommandRequest& request, Services&) {
        auto ms = Args(request).required<uint32_t>("ms");
        if (!ms)
            return answer_decode_error(request, ms.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        request.reply.json(*ms);
    });
    d.add("probe_main", Kind::Task, [](shell::CommandRequest& request, Services& services) {
        auto [sender, receiver] = base::runtime::oneshot::channel<std::string>();
        auto shared = std::make_shared<decltype(sender)>(std::move(sender));
        services.run_on_main([shared] { shared->send("from the main thread"); });
        request.reply.json(receiver.recv().value_or("lost"));
    });
    d.add("probe_panic", Kind::Task,
          [](shell::CommandRequest&, Services&) { base::panic("broken invariant"); });
    d.add("probe_bytes", Kind::Raw, [](shell::CommandRequest& request, Services&) {
        if (!request.is_raw())
            return request.reply.error_text("probe_bytes needs a raw request body");
        auto& body = std::get<shell::RawBody>(request.payload).bytes;
        auto header = request.headers.find("x-probe");
        request.reply.bytes(body + (header == request.headers.end() ? "" : header->second));
    });
}

} // namespace

int main(int argc, char** argv) {
    return vantle::invoke::run(argc, argv, add_probes);
}
