/*
 * Connects the interface zoom and the touchpad pinches to a live editor window. A callback that
 * looks the window up by label on the main thread is registered as managed state, then used at
 * once for the stored scale. The pinch handler is connected last, if the window exists.
 */
#include "window/display.hpp"

#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "window/canvas_pinch.hpp"
#include "window/interface_scale.hpp"

namespace vantle::window {

void install_display(shell::App& app, const std::string& main_label) {
    shell::ManagedState& state = app.state();
    // The zoom is a GTK call: from another thread it waits for the main thread.
    auto set_zoom = [&app, main_label](double factor) -> base::Result<void> {
        // Capturing by reference works because get() blocks until the task has run.
        return shell::run_on_main_thread([&app, &main_label, factor]() -> base::Result<void> {
                   shell::Window* window = app.window(main_label);
                   if (!window)
                       return base::fail("the window is gone");
                   window->set_zoom(factor);
                   return {};
               })
            .get();
    };
    state.emplace<InterfaceZoom>(InterfaceZoom{set_zoom});
    apply_stored_interface_scale(app.paths().data_dir, set_zoom);
    if (shell::Window* window = app.window(main_label))
        connect_pinch_handler(*window, app);
}

} // namespace vantle::window
