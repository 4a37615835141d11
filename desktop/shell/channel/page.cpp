/*
 * Stores channels by event name and then by id, under one mutex. One counter serves every event,
 * so the inner map's ascending ids are also the order of listening.
 */
#include "shell/channel/page.hpp"

namespace shell {

uint32_t PageListeners::listen(std::string event, Channel handler) {
    std::lock_guard lock(m_mutex);
    uint32_t id = ++m_last;
    m_by_event[std::move(event)].emplace(id, std::move(handler));
    return id;
}

bool PageListeners::unlisten(std::string_view event, uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_by_event.find(event);
    if (it == m_by_event.end() || it->second.erase(id) == 0)
        return false;
    if (it->second.empty())
        m_by_event.erase(it);
    return true;
}

std::vector<Channel> PageListeners::of(std::string_view event) const {
    std::lock_guard lock(m_mutex);
    std::vector<Channel> channels;
    if (auto it = m_by_event.find(event); it != m_by_event.end())
        for (const auto& [id, channel] : it->second)
            channels.push_back(channel);
    return channels;
}

void PageListeners::clear() {
    // Declared before the lock and so destroyed after it: the channels are released with the mutex
    // already free.
    std::map<std::string, std::map<uint32_t, Channel>, std::less<>> gone;
    std::lock_guard lock(m_mutex);
    gone.swap(m_by_event);
}

} // namespace shell
