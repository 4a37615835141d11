#pragma once
// What every page render shares: the runtime it runs on, the guards' lookup threads, the table of
// running renders and the one page view behind its lock. The network area makes one when it is
// installed and manages it as state; tests and benchmarks make their own.
//
// The runtime is borrowed and must outlive this object: the guards of the view in the slot serve
// their connections on its workers until they end. The members go in the reverse of their order,
// so the view and its guards end before the lookup threads they use.

#include "base/runtime.hpp"
#include "network/page/cancels.hpp"
#include "network/page/guard.hpp"
#include "network/page/view_slot.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vantle::network::page {

class PageRenders {
  public:
    explicit PageRenders(base::runtime::Runtime& runtime);
    PageRenders(const PageRenders&) = delete;
    PageRenders& operator=(const PageRenders&) = delete;

    base::runtime::Runtime& runtime() const { return m_runtime; }
    // What a page guard runs on: the runtime's workers and the lookup threads.
    guard::GuardThreads guard_threads() const { return {m_runtime.executor(), m_lookups}; }
    RenderCancels& cancels() { return m_cancels; }
    // PAGE_VIEW.
    PageViewLock& view_lock() { return m_view_lock; }
    // page_view_counter: takes the next number.
    uint64_t take_view_number() { return m_view_counter.fetch_add(1); }

  private:
    base::runtime::Runtime& m_runtime;
    std::shared_ptr<base::runtime::BlockingPool> m_lookups;
    RenderCancels m_cancels;
    std::atomic<uint64_t> m_view_counter = 0;
    PageViewLock m_view_lock;
};

} // namespace vantle::network::page
