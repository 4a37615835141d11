/*
 * Connects the drag command to the windows by storing a DragOut in the application's state. Its
 * start function posts the job to the main thread and returns without waiting; the posted work
 * finds the window, starts the drag and sends one outcome back.
 */
#include "system/display.hpp"

#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "shell/files/drag.hpp"
#include "system/drag_out.hpp"

#include <memory>

namespace vantle::system {

namespace {

// The drag is a GTK call: the job goes to the main thread, and its outcome comes back through
// the job's channel.
drag_out::DragOut drag_out_of(shell::App& app) {
    return drag_out::DragOut{[&app](drag_out::DragJob job) {
        // Shared ownership lets the posted lambda be copied although the job holds a sender that
        // is moved.
        auto shared = std::make_shared<drag_out::DragJob>(std::move(job));
        shell::post_to_main([&app, shared] {
            using drag_out::DragOutError;
            using drag_out::drag_out_error;
            // The window is looked up by label when the job runs, because it may have closed since
            // the call.
            shell::Window* window = app.window(shared->label);
            if (!window) {
                shared->outcome.send(
                    std::unexpected(drag_out_error(DragOutError::Shell, "runtime error: window not found")));
                return;
            }
            auto started = shell::start_file_drag(*window, shared->path, shared->picture);
            if (!started)
                shared->outcome.send(
                    std::unexpected(drag_out_error(DragOutError::NotStarted, started.error().message)));
            else
                shared->outcome.send({});
        });
        return true;
    }};
}

} // namespace

// The stored function keeps a reference to app, so app must outlive its use.
void install_display(shell::App& app) {
    app.state().emplace<drag_out::DragOut>(drag_out_of(app));
}

} // namespace vantle::system
