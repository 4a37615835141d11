#pragma once
// A mutex granted in request order, meant to be held across waits: whoever queues first is
// served first, however long the holder keeps it (a session reopening, a launch of a program).

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace base {

class FifoMutex {
  public:
    void lock() {
        std::unique_lock guard(m_mutex);
        uint64_t ticket = m_next_ticket++;
        m_turn.wait(guard, [&] { return m_serving == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(m_mutex);
            ++m_serving;
        }
        m_turn.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    uint64_t m_next_ticket = 0;
    uint64_t m_serving = 0;
};

} // namespace base
