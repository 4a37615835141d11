#pragma once
// The one page view's slot and the lock around it: what a view is made of (the shell's view, its
// load signal, its flag and its guard), and the lock that hands the slot out in request order.
// Kept apart from the operations on the view (page_view.hpp), so that what owns the slot need not
// know how a view is made.

#include "base/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>

namespace shell {
class PageView;
}

namespace vantle::network::page::guard {
class PageGuard;
}

namespace vantle::network::page {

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
    // Set once the top frame has been at an address off the loopback host: a local view that
    // has shown such a page is not used again.
    std::shared_ptr<std::atomic<bool>> left_loopback;
    // On the usual view, between renders: the local view kept for the next render that may reach
    // this computer.
    std::shared_ptr<PageView> local;
    // While a render that may reach this computer uses the local view in its place: the usual view.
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

} // namespace vantle::network::page
