/*
 * Keeps a stop source for each running render under its id and requests the stop when that
 * source's sender is released. add, remove and cancel move the sender out of the map under the
 * mutex and release it afterwards, because a stop request runs the token's callbacks on the
 * calling thread, and one that called back into the map would block on the mutex.
 */
#include "network/page/cancels.hpp"

#include <optional>

namespace vantle::network::page {

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
    if (this != &other) {
        release();
        m_source = std::exchange(other.m_source, std::stop_source(std::nostopstate));
    }
    return *this;
}

void CancelSender::release() {
    if (m_source.stop_possible())
        m_source.request_stop();
    // Left without a stop state, so the destructor's release after send does nothing.
    m_source = std::stop_source(std::nostopstate);
}

RenderCancels::Registration RenderCancels::add(const std::string& id) {
    std::stop_source source;
    Registration registration{0, source.get_token()};
    std::optional<CancelSender> replaced;
    {
        std::lock_guard lock(m_mutex);
        registration.generation = m_next_generation++;
        Entry fresh{registration.generation, CancelSender(std::move(source))};
        if (auto entry = m_entries.find(id); entry != m_entries.end()) {
            replaced.emplace(std::move(entry->second.sender));
            // The old sender was emptied by the move above, so this assignment requests no stop
            // under the lock.
            entry->second = std::move(fresh);
        } else {
            m_entries.emplace(id, std::move(fresh));
        }
    }
    return registration; // `replaced` goes here, outside the lock
}

void RenderCancels::remove(const std::string& id, uint64_t generation) {
    std::optional<CancelSender> removed;
    {
        std::lock_guard lock(m_mutex);
        auto entry = m_entries.find(id);
        // If generation 0 was replaced by 1 under the same id, remove(id, 0) stops here and the
        // newer render keeps its entry.
        if (entry == m_entries.end() || entry->second.generation != generation)
            return;
        removed.emplace(std::move(entry->second.sender));
        m_entries.erase(entry);
    }
}

void RenderCancels::cancel(const std::string& id) {
    std::optional<CancelSender> removed;
    {
        std::lock_guard lock(m_mutex);
        auto entry = m_entries.find(id);
        if (entry == m_entries.end())
            return;
        removed.emplace(std::move(entry->second.sender));
        m_entries.erase(entry);
    }
    removed->send();
}

} // namespace vantle::network::page
