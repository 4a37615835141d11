/*
 * Gives the open_updater_window command its way to the screen. install_display stores a callback
 * in the managed state; the command finds it there and calls it, and the callback moves the window
 * work to the main thread and waits for the result.
 */
#include "updates/display.hpp"

#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "updates/window.hpp"

namespace vantle::updates {

namespace {

// The Software Update window: at most one; asking again brings it back as it was.
base::Result<void> open_or_focus_updater(shell::App& app, const std::string& title) {
    // The task borrows app and title by reference. That holds because get() keeps this call
    // waiting until the task has finished.
    return shell::run_on_main_thread([&app, &title]() -> base::Result<void> {
               // The lookup and the creation run in one main-thread task, so two requests cannot
               // both find the window missing. An open window keeps its old title.
               if (app.window(UPDATER_LABEL)) {
                   (void)app.window_control()->act(UPDATER_LABEL, shell::WindowAction::Unminimize);
                   (void)app.window_control()->act(UPDATER_LABEL, shell::WindowAction::SetFocus);
                   return {};
               }
               auto made = app.create_window({.label = UPDATER_LABEL,
                                              .title = title,
                                              .url = UPDATER_PAGE,
                                              .width = UPDATER_WIDTH,
                                              .height = UPDATER_HEIGHT,
                                              .min_width = UPDATER_MIN_WIDTH,
                                              .min_height = UPDATER_MIN_HEIGHT,
                                              .minimizable = false,
                                              .maximizable = false});
               if (!made)
                   return std::unexpected(made.error());
               return {};
           })
        .get();
}

} // namespace

void install_display(shell::App& app) {
    app.state().emplace<UpdaterWindow>(
        UpdaterWindow{[&app](const std::string& title) { return open_or_focus_updater(app, title); }});
}

} // namespace vantle::updates
