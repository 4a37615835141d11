// The probe build: the real application with the probe pages embedded in place of web/ and the
// probe commands added. It exits 0 when every check of the page passed, 1 otherwise.
#include "app/run.hpp"
#include "probe_commands.hpp"
#include "shell/app.hpp"

int main(int argc, char** argv) {
    static probe::ProbeLog log;
    vantle::app::RunHooks hooks;
    hooks.add_commands = [](vantle::commands::Dispatcher& dispatcher, shell::App& app) {
        probe::add_probe_commands(dispatcher, log, [&app] {
            bool all_ok = true;
            {
                std::lock_guard lock(log.mutex);
                for (const auto& report : log.reports)
                    all_ok = all_ok && report.ok;
            }
            app.request_exit(all_ok ? 0 : 1);
        });
    };
    vantle::app::run(argc, argv, hooks);
}
