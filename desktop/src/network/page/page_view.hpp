#pragma once
// The one page view that renders use, one render at a time: its lock, its creation, the
// preparation for a render, the reset after it, and the handlers it carries (the navigation
// policy, the page-load signal). The view itself is the shell's hidden page view; every
// operation on it is carried out on the main thread, and results come back through one-shot
// channels, so a render task never runs GTK code. Every connection the view makes goes through
// a page guard of the view's own (guard.hpp), which reads the view's allow-loopback flag when it
// connects and which only that view has the credentials for.
//
// Loopback reach belongs to one render. The kept view's flag is never set: a render that may
// reach this computer gets a fresh view, with a network session and a guard of its own, in the
// kept view's place, and both go when the render ends, so nothing an earlier page left running
// (a beacon, a keep-alive fetch, a ping a server redirects later) can use that render's reach.
// And once the render's top frame leaves the loopback host (a redirect, a navigation), the flag
// falls for the rest of the render and the loopback connections opened for it are ended; frames
// inside the local page do not count.
//
// The shell is reached through the managed PageViewHost, which the application's setup
// registers; a process without a display (the command harness) has none, and obtaining the
// view fails there.

#include "base/error.hpp"
#include "base/fifo_mutex.hpp"
#include "base/runtime.hpp"
#include "network/page/rules.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace shell {
class PageView;
}

namespace vantle::network::page::guard {
class PageGuard;
}

namespace vantle::network::page {

// Run at document start in every frame: the page cannot open peer-to-peer or WebTransport
// connections, nor bring the constructors back.
extern const std::string_view PAGE_VIEW_INIT_SCRIPT;

// Present (as managed state) where a display is: the page view can be made.
struct PageViewHost {};

using LoadReceiver = base::runtime::oneshot::Receiver<std::monostate>;

struct LoadSignal {
    std::mutex mutex;
    std::optional<base::runtime::oneshot::Sender<std::monostate>> sender;
};

struct PageView {
    std::string label;
    std::shared_ptr<shell::PageView> view; // used and destroyed on the main thread only
    std::shared_ptr<LoadSignal> load;
    std::shared_ptr<std::atomic<bool>> allow_loopback;
    std::shared_ptr<guard::PageGuard> guard; // the view's own
    // While a render that may reach this computer uses a fresh view in its place: the kept view.
    std::shared_ptr<PageView> kept;
};

// PAGE_VIEW: a lock granted in request order around the one slot. try_lock fails when the lock
// is held or somebody waits for it. The slot may be touched only while holding the lock.
class PageViewLock {
  public:
    void lock();
    // Waits in the queue like lock(), but leaves it once `stop` is requested; true when held.
    bool lock(std::stop_token stop);
    bool try_lock();
    void unlock();
    std::optional<PageView>& slot() { return m_slot; }

  private:
    std::mutex m_mutex;
    std::condition_variable_any m_turn;
    uint64_t m_next_ticket = 0;
    uint64_t m_serving = 0;
    std::set<uint64_t> m_abandoned; // tickets whose waiters left the queue
    std::optional<PageView> m_slot;
};

PageViewLock& page_view_lock();

// page_view_counter: takes the next number.
uint64_t take_page_view_number();

// Creates the view when the slot is empty. `host` null: no display.
base::Result<void, PageRenderError> obtain_page_view(std::optional<PageView>& slot, const PageViewHost* host);

// Sets the flag (a fresh view in the kept one's place when it is true), clears the browsing
// data, sizes the view, arms the load signal and navigates. On a failure after creation the view
// is destroyed.
base::Result<LoadReceiver, PageRenderError> prepare_page_view(std::optional<PageView>& slot,
                                                              bool allow_loopback, double width,
                                                              double height, const std::string& url);

// Navigates to about:blank, then clears all browsing data; the first failure's text.
base::Result<void, std::string> reset_page_view(const PageView& view);

// Empties the slot and destroys the view's window; an empty slot is left alone.
void destroy_page_view(std::optional<PageView>& slot);

// The end of a render that held the view: flag false, a render's own view dropped for the kept
// one, reset, destroyed when the reset fails.
void end_page_view_render(std::optional<PageView>& slot);

// Runs a script in the view; the receiver gets its value as JSON text (empty when it threw or
// has no JSON form), or closes when the view dropped the answer.
base::runtime::oneshot::Receiver<std::string> evaluate_in_page_view(const PageView& view, std::string script);

// The navigation policy's verdict, resolving host names with the system resolver (blocking).
bool allow_navigation(const std::string& uri, bool allow_loopback);

// The page-load handler: a finished load (not of about:) fires the armed load signal once.
void on_page_view_load(LoadSignal& signal, const std::string& uri);

// The top frame is at `uri`: when that is not a loopback host (about: aside), the flag falls
// and the guard ends its loopback connections.
void on_page_view_address(std::atomic<bool>& allow_loopback, guard::PageGuard* guard, const std::string& uri);

} // namespace vantle::network::page
