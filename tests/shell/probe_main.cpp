// The probe build: the real application with the probe pages embedded in place of web/ and the
// probe commands added. It exits 0 when every check of the page passed, 1 otherwise.
//
// With VANTLE_PROBE_PAGES naming a folder, its files are served under /ext/ and the main window
// opens /ext/index.html instead of the embedded probe page; such pages load /vantle-ipc.js and
// report through probe_report and probe_done as the embedded ones do.
#include "app/run.hpp"
#include "commands/road.hpp"
#include "plugins/dialog_driver.hpp"
#include "probe_commands.hpp"
#include "probe_program.hpp"
#include "shell/app/app.hpp"

#include <atomic>
#include <cstdlib>
#include <gtk/gtk.h>

using namespace vantle::commands;

namespace {

const CommandSpec WINDOW_TABLE[] = {
    {"probe_native_heard", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_open_page_view", {{{"label", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_is_mapped", {{{"label", "string", false}}}, {}, Kind::Now, WindowRule::Any},
};

std::atomic<int> native_heard = 0;

} // namespace

int main(int argc, char** argv) {
    probe::run_probe_program(argc, argv, [](Dispatcher& dispatcher, shell::App& app) {
        probe::add_dialog_controls(dispatcher);
        // A native listener of the broadcast event.
        dispatcher.add_table(WINDOW_TABLE);
        // A hidden view as page rendering makes one, and whether a window is on the screen.
        add(dispatcher, "probe_open_page_view", [&app](Call& call, std::string label) {
            auto window = app.create_window({.label = label,
                                             .title = label,
                                             .url = "http://127.0.0.1:9/",
                                             .visible = false,
                                             .bridge = shell::ipc::Bridge::None});
            if (!window)
                return call.reply().error_text(window.error().message);
            call.reply().json(nullptr);
        });
        add(dispatcher, "probe_is_mapped", [&app](Call& call, std::string label) {
            shell::Window* window = app.window(label);
            if (!window)
                return call.reply().error_text("no such window");
            call.reply().json(bool(gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window()))));
        });
        add(dispatcher, "probe_native_heard", [](Call& call) { call.reply().json(native_heard.load()); });
        app.listen("probe-all", [](const shell::Json&) { ++native_heard; });
    });
}
