// vantle-updates-probe: the application with the real web/ content and a test page in the main
// window that opens the Software Update window and inspects it through the commands below. It
// exits 0 when every check of the page passed.
//
// VANTLE_UPDATES_PROBE_PAGE names the main window's page (index.html when unset);
// VANTLE_PROBE_UPDATE_ENDPOINT and VANTLE_PROBE_UPDATE_PUBKEY give the update feed and key, which
// may then be served over plain HTTP from 127.0.0.1.
#include "../shell/probe_commands.hpp"
#include "app/run.hpp"
#include "commands/road.hpp"
#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <sstream>
#include <webkit2/webkit2.h>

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
    {"probe_install", {{{"label", "string", false}}}, {}, Kind::Now, WindowRule::Any},
};

// Run in the Software Update page: waits for its offer, reports the progress bar once the
// download has finished, and presses "Download and install".
constexpr const char* PRESS_INSTALL = R"((async () => {
  const invoke = (command, args) => window.__SHELL_IPC__.invoke(command, args, {});
  const button = document.getElementById("install");
  const bar = document.getElementById("progress");
  const status = document.getElementById("status");
  for (let i = 0; button.hidden || button.disabled; i++) {
    if (i === 400) {
      invoke("probe_report", { name: "offer", ok: false, detail: status.textContent });
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  // A failure of the install shows in the status line; report it rather than wait.
  new MutationObserver(() => {
    if (!button.disabled && !button.hidden)
      invoke("probe_report", { name: "install", ok: false, detail: status.textContent });
  }).observe(button, { attributes: true });
  let reported = false;
  new MutationObserver(() => {
    if (reported || status.textContent !== "Installing…") return;
    reported = true;
    invoke("probe_report", { name: "progress", ok: bar.max > 0 && bar.value === bar.max,
                             detail: `${bar.value}/${bar.max}` });
  }).observe(status, { childList: true, characterData: true, subtree: true });
  button.click();
})();)";

std::optional<vantle::app::ExtraPage> ext_page(std::string_view path) {
    constexpr std::string_view prefix = "/ext/";
    if (!path.starts_with(prefix))
        return std::nullopt;
    std::string name(path.substr(prefix.size()));
    if (name != "index.html" && name != "main.js" && name != "install.html" && name != "install.js")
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
        add(dispatcher, "probe_install", [&app](Call& call, std::string label) {
            shell::Window* window = app.window(label);
            if (!window)
                return call.reply().error_text("no such window");
            // Only into the page itself, once it has loaded: a script run earlier would go with the
            // document it ran in.
            if (webkit_web_view_is_loading(window->web_view()) || !window->shows_own_content())
                return call.reply().json(false);
            window->evaluate(PRESS_INSTALL);
            call.reply().json(true);
        });
        add(dispatcher, "probe_close", [&app](Call& call, std::string label) {
            if (shell::Window* window = app.window(label))
                gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
            call.reply().json(nullptr);
        });
    };
    hooks.extra_pages = ext_page;
    const char* page = std::getenv("VANTLE_UPDATES_PROBE_PAGE");
    hooks.main_page = std::string("ext/") + (page && *page ? page : "index.html");
    // Test runs share one session bus: none hands its launch to another.
    hooks.single_instance = false;
    hooks.probe = true;
    if (const char* endpoint = std::getenv("VANTLE_PROBE_UPDATE_ENDPOINT"))
        hooks.update_endpoint = endpoint;
    if (const char* key = std::getenv("VANTLE_PROBE_UPDATE_PUBKEY"))
        hooks.update_pubkey = key;
    vantle::app::run(argc, argv, hooks);
}
