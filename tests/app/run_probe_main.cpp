// The run-events probe: the real application (start-up, run events, page loads, the process
// plugin) with the page of tests/app/run_pages as its editor page and the hosted programs' probe
// commands. It reports on standard output, one line each; the page does what the scenario in
// VANTLE_RUN_SCENARIO asks and says what it saw through probe_say:
//   START <pid>        start-up began (again after a restart)
//   SAY <text>         a line from the page
//   MENU <payload>     "menu-event" reached the application's own listeners
// VANTLE_PROBE_SINGLE_INSTANCE=1 owns the application's bus name (tests give it a bus of its own).
// VANTLE_RUN_LIFE_FILE names a file that counts the page's loads across restarts;
// probe_open_fd opens VANTLE_RUN_FD_FILE without close-on-exec.
#include "app/run.hpp"
#include "commands/road.hpp"
#include "shell/app/app.hpp"
#include "support/probe_say.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vantle::commands;

void add_programs_probes(Dispatcher& dispatcher);

namespace {

using test_support::probe_say;

const CommandSpec RUN_PROBE_TABLE[] = {
    {"probe_say", {{{"line", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_scenario", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_life", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_open_fd", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_window_count", {}, {}, Kind::Now, WindowRule::Any},
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::optional<vantle::app::ExtraPage> run_page(std::string_view path) {
    constexpr std::string_view prefix = "/ext/";
    if (!path.starts_with(prefix))
        return std::nullopt;
    std::string name(path.substr(prefix.size()));
    if (name != "index.html" && name != "run.js")
        return std::nullopt;
    std::ifstream file(fs::path(RUN_PAGES_DIR) / name, std::ios::binary);
    std::stringstream body;
    body << file.rdbuf();
    return vantle::app::ExtraPage{body.str(), name.ends_with(".html") ? "text/html" : "text/javascript"};
}

} // namespace

int main(int argc, char** argv) {
    probe_say("START " + std::to_string(::getpid()));
    vantle::app::RunHooks hooks;
    hooks.single_instance = environment("VANTLE_PROBE_SINGLE_INSTANCE") == "1";
    hooks.extra_pages = run_page;
    hooks.main_page = "ext/index.html";
    hooks.add_commands = [](Dispatcher& d, shell::App& app) {
        add_programs_probes(d);
        d.add_table(RUN_PROBE_TABLE);
        add(d, "probe_say", [](Call& call, std::string line) {
            probe_say("SAY " + line);
            call.reply().json(nullptr);
        });
        add(d, "probe_scenario", [](Call& call) { call.reply().json(environment("VANTLE_RUN_SCENARIO")); });
        add(d, "probe_life", [](Call& call) {
            const std::string file = environment("VANTLE_RUN_LIFE_FILE");
            int life = 0;
            std::ifstream(file) >> life;
            std::ofstream(file, std::ios::trunc) << ++life;
            call.reply().json(life);
        });
        // A descriptor opened the way a library might, without close-on-exec.
        add(d, "probe_open_fd", [](Call& call) {
            const std::string path = environment("VANTLE_RUN_FD_FILE");
            int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0)
                return call.reply().error_text("could not open " + path);
            call.reply().json(fd);
        });
        add(d, "probe_window_count", [&app](Call& call) { call.reply().json(app.visible_windows().size()); });
        app.listen("menu-event", [](const shell::Json& payload) { probe_say("MENU " + payload.dump()); });
    };
    vantle::app::run(argc, argv, hooks);
}
