#include "plugins/commands.hpp"

#include "base/log.hpp"
#include "commands/module.hpp"
#include "commands/road.hpp"

#include <cstdint>
#include <memory>

namespace vantle::plugins {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

namespace {

constexpr CommandSpec PROCESS_ROWS[] = {
    {"exit", {{{"code", "i32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"restart", {}, {}, Kind::Now, WindowRule::Any},
};

// Both answer before the loop is asked to end, so that the answer still reaches the page.
void install_bodies(commands::Dispatcher& d, shell::RunControl* run, ReplaceProcess replace) {
    commands::add(d, "exit", [run](Call& call, int32_t code) {
        commands::answer(call.reply(), Json());
        run->request_exit(code);
        return commands::Later{};
    });
    commands::add(d, "restart", [run, replace = std::move(replace)](Call& call) {
        run->prepare_restart();
        base::Error failure = replace();
        // The final-exit steps have run and the bus name is gone: this process can only end.
        base::log("process", "could not restart: {}", failure.message);
        commands::answer(call.reply(), base::Result<void>(std::unexpected(std::move(failure))));
        run->end_restart(1);
        return commands::Later{};
    });
}

} // namespace

void install_process(shell::PluginRegistry& registry, commands::Services& services, ReplaceProcess replace) {
    shell::RunControl* run = registry.run_control();
    if (!run)
        return;
    commands::add_module(registry, services,
                         {"process", PROCESS_ROWS, [run, &replace](commands::Dispatcher& d) {
                              install_bodies(d, run, std::move(replace));
                          }});
}

} // namespace vantle::plugins
