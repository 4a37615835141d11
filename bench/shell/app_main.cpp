// The application with the benchmark page embedded: the real start-up, scheme and command
// channel, plus the probe commands and two of its own. BENCH_MODE=startup ends the process at
// the page's first script; otherwise the page measures the channel and prints its figures.
#include "app/run.hpp"
#include "commands/road.hpp"
#include "probe_commands.hpp"
#include "shell/app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    static probe::ProbeLog log;
    vantle::app::RunHooks hooks;
    hooks.add_commands = [](vantle::commands::Dispatcher& dispatcher, shell::App& app) {
        using namespace vantle::commands;
        static const CommandSpec bench_rows[] = {{"bench_first_script", {}, {}, Kind::Now, WindowRule::Any}};
        dispatcher.add_table(bench_rows);
        add(dispatcher, "bench_first_script", [&app](Call& call) {
            const char* t0 = std::getenv("BENCH_T0");
            std::printf("first_script_ms %.3f\n", t0 ? (now_ns() - std::atoll(t0)) / 1e6 : -1.0);
            std::fflush(stdout);
            const char* mode = std::getenv("BENCH_MODE");
            bool startup_only = mode && std::string_view(mode) == "startup";
            call.reply().json(startup_only ? "startup" : "full");
            if (startup_only)
                app.request_exit(0);
        });
        probe::add_probe_commands(dispatcher, log, [&app] { app.request_exit(0); });
    };
    vantle::app::run(argc, argv, hooks);
}
