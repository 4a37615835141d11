// vantle-updates-probe: the application with the real web/ content and a test page in the main
// window that opens the Software Update window and inspects it through the commands below. It
// exits 0 when every check of the page passed.
#include "../gui/probe_commands.hpp"
#include "app/run.hpp"
#include "commands/road.hpp"
#include "shell/app.hpp"
#include "shell/main_queue.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace vantle::commands;

namespace {

const CommandSpec WINDOW_TABLE[] = {
    {"probe_window", {{{"label", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_iconify", {{{"label", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_resize",
     {{{"label", "string", false}, {"width", "u32", false}, {"height", "u32", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"probe_close", {{{"label", "string", false}}}, {}, Kind::Now, WindowRule::Any},
};

std::optional<vantle::app::ExtraPage> ext_page(std::string_view path) {
    constexpr std::string_view prefix = "/ext/";
    if (!path.starts_with(prefix))
        return std::nullopt;
    std::string name(path.substr(prefix.size()));
    if (name != "index.html" && name != "main.js")
        return std::nullopt;
    std::ifstream file(fs::path(VANTLE_SOURCE_DIR) / "tests/updates/window_pages" / name);
    std::stringstream body;
    body << file.rdbuf();
    return vantle::app::ExtraPage{body.str(), name.ends_with(".js") ? "text/javascript" : "text/html"};
}

} // namespace

int main(int argc, char** argv) {
    static probe::ProbeLog log;
    vantle::app::RunHooks hooks;
    hooks.add_commands = [](Dispatcher& dispatcher, shell::App& app) {
        probe::add_probe_commands(dispatcher, log, [&app] {
            bool all_ok = !log.reports.empty();
            for (const auto& report : log.reports)
                all_ok = all_ok && report.ok;
            app.request_exit(all_ok ? 0 : 1);
        });
        dispatcher.add_table(WINDOW_TABLE);
        // Runs on the main thread (kind now), where the windows live.
        add(dispatcher, "probe_window", [&app](Call& call, std::string label) {
            shell::Window* window = app.window(label);
            if (!window)
                return call.reply().json(nullptr);
            int width = 0, height = 0;
            gtk_window_get_size(window->gtk_window(), &width, &height);
            call.reply().json({{"width", width},
                               {"height", height},
                               {"title", gtk_window_get_title(window->gtk_window())},
                               {"serial", window->serial()},
                               {"windows", app.windows().size()}});
        });
        add(dispatcher, "probe_iconify", [&app](Call& call, std::string label) {
            if (shell::Window* window = app.window(label))
                gtk_window_iconify(window->gtk_window());
            call.reply().json(nullptr);
        });
        add(dispatcher, "probe_resize",
            [&app](Call& call, std::string label, uint32_t width, uint32_t height) {
                if (shell::Window* window = app.window(label))
                    gtk_window_resize(window->gtk_window(), static_cast<int>(width),
                                      static_cast<int>(height));
                call.reply().json(nullptr);
            });
        add(dispatcher, "probe_close", [&app](Call& call, std::string label) {
            if (shell::Window* window = app.window(label))
                gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
            call.reply().json(nullptr);
        });
    };
    hooks.extra_pages = ext_page;
    hooks.main_page = "ext/index.html";
    vantle::app::run(argc, argv, hooks);
}
