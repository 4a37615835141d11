/*
 * Hands the lock out by numbered tickets: a waiting caller takes the next number and sleeps until
 * unlock moves m_serving to it.
 */
#include "network/page/view_slot.hpp"

namespace vantle::network::page {

void PageViewLock::lock() {
    std::unique_lock guard(m_mutex);
    uint64_t ticket = m_next_ticket++;
    m_turn.wait(guard, [&] { return m_serving == ticket; });
}

bool PageViewLock::lock(std::stop_token stop) {
    std::unique_lock guard(m_mutex);
    uint64_t ticket = m_next_ticket++;
    if (m_turn.wait(guard, stop, [&] { return m_serving == ticket; }))
        return true;
    // Recorded under the same mutex, so unlock cannot stop at a number nobody waits for.
    m_abandoned.insert(ticket);
    return false;
}

bool PageViewLock::try_lock() {
    std::lock_guard guard(m_mutex);
    // Free only when every ticket handed out has been served: nobody holds it, nobody waits.
    if (m_next_ticket != m_serving)
        return false;
    ++m_next_ticket;
    return true;
}

void PageViewLock::unlock() {
    {
        std::lock_guard guard(m_mutex);
        ++m_serving;
        // With ticket 5 abandoned and 6 waiting, the holder of 4 moves m_serving on to 6.
        while (m_abandoned.erase(m_serving))
            ++m_serving;
    }
    m_turn.notify_all();
}

} // namespace vantle::network::page
