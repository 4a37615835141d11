#pragma once
// The one page view that renders use, one render at a time: its lock, its creation, the
// preparation for a render, the reset after it, and the handlers it carries (the navigation
// policy, the page-load signal). The view itself is the shell's hidden page view; every
// operation on it is carried out on the main thread, and results come back through one-shot
// channels, so a render task never runs GTK code. Every connection the view makes goes through
// a page guard of the view's own (guard.hpp), which reads the view's allow-loopback flag when it
// connects and which only that view has the credentials for.
//
// Loopback reach belongs to one render. The usual view's flag is never set: a render that may
// reach this computer runs in a local view of its own, with a network session and a guard of its
// own, in the usual view's place. That local view is kept for the next such render while it has
// only ever shown pages on the loopback host, since what those pages leave running may reach
// this computer in any such render anyway; once its top frame has been anywhere else (a public
// page's beacon, keep-alive fetch or ping may outlive it), or a render on it did not come to its
// end, it goes with its session and guard and the next such render makes a new one. And once the
// render's top frame leaves the loopback host (a redirect, a navigation), the flag falls for the
// rest of the render and the loopback connections opened for it are ended; frames inside the
// local page do not count.
//
// The shell is reached through the managed PageViewHost, which the application's setup
// registers; a process without a display (the command harness) has none, and obtaining the
// view fails there.

#include "base/error.hpp"
#include "base/fifo_mutex.hpp"
#include "base/runtime.hpp"
#include "network/page/rules.hpp"
#include "network/page/view_slot.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::network::page {

// Run at document start in every frame: the page cannot open peer-to-peer or WebTransport
// connections, nor bring the constructors back.
extern const std::string_view PAGE_VIEW_INIT_SCRIPT;

// Present (as managed state) where a display is: the page view can be made.
struct PageViewHost {};

class PageRenders;

// Creates the view when the slot is empty, numbered and served by `renders`. `host` null: no
// display.
base::Result<void> obtain_page_view(PageRenders& renders, std::optional<PageView>& slot,
                                    const PageViewHost* host);

// Sets the flag (the local view in the usual one's place when loopback is allowed), clears the
// browsing data, sizes the view, arms the load signal and navigates. On a failure after creation
// the view is destroyed.
base::Result<LoadReceiver> prepare_page_view(PageRenders& renders, std::optional<PageView>& slot,
                                             Loopback loopback, double width, double height,
                                             const std::string& url);

// Navigates to about:blank, then clears all browsing data; the first failure's text.
base::Result<void> reset_page_view(const PageView& view);

// Empties the slot and destroys the view's window; an empty slot is left alone.
void destroy_page_view(std::optional<PageView>& slot);

// How a render that held the view ended: it came to its end, or it was cut short (a cancel, a
// failure on the way).
enum class RenderEnd : bool { cut_short, finished };

// The end of a render that held the view: flag false, the used view reset (destroyed when that
// fails) and the usual view back in the slot. A local view left by a render cut short is not
// kept.
void end_page_view_render(std::optional<PageView>& slot, RenderEnd end = RenderEnd::finished);

// Runs a script in the view; the receiver gets its value as JSON text (empty when it threw or
// has no JSON form), or closes when the view dropped the answer.
base::runtime::oneshot::Receiver<std::string> evaluate_in_page_view(const PageView& view, std::string script);

// The navigation policy's verdict, resolving host names with the system resolver (blocking).
bool allow_navigation(const std::string& uri, Loopback loopback);

// The page-load handler: a finished load (not of about:) fires the armed load signal once.
void on_page_view_load(LoadSignal& signal, const std::string& uri);

// The top frame is at `uri`: when that is not a loopback host (about: aside), the flag falls
// and the guard ends its loopback connections.
void on_page_view_address(std::atomic<bool>& allow_loopback, guard::PageGuard* guard, const std::string& uri);

} // namespace vantle::network::page
