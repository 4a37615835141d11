/*
 * Sets up the hooks of the real application and gives it control. When the application calls the
 * add_commands hook, the shared commands go in first and the caller's own last. The page's reports
 * gather in one log, which is turned into the exit code once the page says it is done.
 */
#include "probe_program.hpp"

#include "commands/road.hpp"
#include "probe_commands.hpp"
#include "shell/app/app.hpp"

#include <mutex>

namespace probe {

using namespace vantle::commands;

namespace {

const CommandSpec WINDOW_TABLE[] = {
    {"probe_open_window",
     {{{"label", "string", false}, {"url", "string", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
};

} // namespace

void run_probe_program(int argc, char** argv,
                       std::function<void(vantle::commands::Dispatcher&, shell::App&)> add_commands) {
    // Static, so the lambdas below reach it without a capture and it outlives this function's
    // locals.
    static ProbeLog log;
    vantle::app::RunHooks hooks;
    hooks.single_instance = false;
    hooks.add_commands = [add_commands = std::move(add_commands)](vantle::commands::Dispatcher& dispatcher,
                                                                  shell::App& app) {
        add_probe_commands(dispatcher, log, [&app] {
            bool all_ok = true;
            {
                std::lock_guard lock(log.mutex);
                for (const auto& report : log.reports)
                    all_ok = all_ok && report.ok;
            }
            // Called after the lock is released. One failed report is enough for 1, and an empty
            // log gives 0.
            app.request_exit(all_ok ? 0 : 1);
        });
        // A second window of the probe pages.
        dispatcher.add_table(WINDOW_TABLE);
        add(dispatcher, "probe_open_window", [&app](Call& call, std::string label, std::string url) {
            auto window = app.create_window({.label = label, .title = label, .url = url});
            if (!window)
                return call.reply().error_text(window.error().message);
            call.reply().json(nullptr);
        });
        add_commands(dispatcher, app);
    };
    serve_probe_pages(hooks);
    vantle::app::run(argc, argv, hooks);
}

} // namespace probe
