/*
 * Lets a worker thread read the clipboard although the display is asked on the main thread: the
 * registered source posts a request to the main queue and waits on a one-shot channel for the
 * answer. Calling it from the main thread would block the very thread that has to answer, until
 * the wait runs out.
 */
#include "files/clipboard_display.hpp"

#include "base/runtime.hpp"
#include "files/clipboard.hpp"
#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "shell/files/clipboard_files.hpp"

#include <memory>

namespace vantle::files::clipboard {

namespace {

ClipboardSource clipboard_source(shell::App& app, std::string label) {
    // Holds the app by reference, so the app must outlive the source.
    return {[&app, label = std::move(label)]() -> UriListRead {
        auto [sender, receiver] = base::runtime::oneshot::channel<shell::UriListAnswer>();
        // Shared by the two nested callbacks. If both are dropped unanswered, the sender goes with
        // them and the wait ends with an error other than Timeout.
        auto shared =
            std::make_shared<base::runtime::oneshot::Sender<shell::UriListAnswer>>(std::move(sender));
        // The window is looked up by label when the request runs on the main thread, not when the
        // source is made.
        shell::post_to_main([&app, label, shared] {
            shell::request_clipboard_uri_list(app.window(label), [shared](shell::UriListAnswer answer) {
                shared->send(std::move(answer));
            });
        });
        auto answer = receiver.recv_for(clipboard_answer_time);
        if (!answer) {
            if (answer.error().kind == base::runtime::RecvError::Timeout)
                return std::unexpected(clipboard_failure(ClipboardFailure::Occupied));
            return std::unexpected(
                clipboard_failure(ClipboardFailure::Unknown, "the main thread dropped the request"));
        }
        switch (answer->kind) {
        case shell::UriListAnswer::Kind::no_display:
            return std::unexpected(clipboard_failure(ClipboardFailure::NotSupported));
        case shell::UriListAnswer::Kind::nothing:
            return std::optional<std::string>();
        case shell::UriListAnswer::Kind::text:
            break;
        }
        return std::optional<std::string>(std::move(answer->text));
    }};
}

} // namespace

void install_display(shell::App& app, std::string main_label) {
    app.state().emplace<ClipboardSource>(clipboard_source(app, std::move(main_label)));
}

} // namespace vantle::files::clipboard
