#include "plugins/commands/process.hpp"

#include "base/log.hpp"
#include "commands/road.hpp"
#include "plugins/commands/module.hpp"

#include <cstdint>
#include <memory>

namespace vantle::plugins {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;

namespace {

const CommandSpec PROCESS_ROWS[] = {
    {"exit", {{{"code", "i32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"restart", {}, {}, Kind::Now, WindowRule::Any},
};

} // namespace

void install_process(shell::PluginRegistry& registry, commands::Services& services, ReplaceProcess replace) {
    shell::RunControl* run = registry.run_control();
    if (!run)
        return;
    auto dispatcher = std::make_shared<commands::Dispatcher>(
        services, std::span<const CommandSpec>(PROCESS_ROWS, std::size(PROCESS_ROWS)));
    commands::add(*dispatcher, "exit", [run](Call& call, int32_t code) {
        call.reply().json(nullptr);
        run->request_exit(code);
    });
    commands::add(*dispatcher, "restart", [run, replace = std::move(replace)](Call& call) {
        run->prepare_restart();
        base::Error failure = replace();
        // The final-exit steps have run and the bus name is gone: this process can only end.
        base::log("process", "could not restart: {}", failure.message);
        call.reply().error_text(failure.message);
        run->end_restart(1);
    });
    registry.add_plugin("process", module_handler(dispatcher));
}

} // namespace vantle::plugins
