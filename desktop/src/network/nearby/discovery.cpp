/*
 * Turns one responder's browse events into a map from service name to room tag that another thread
 * can read. start_discovery opens the browse and hands its stream to a detached thread, where
 * browse_loop writes the map through record and forget. peer_room_tags reads it through
 * tags_except under the same mutex and works on a copy after that.
 */
#include "network/nearby/discovery.hpp"

#include <algorithm>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace vantle::network::nearby {

bool is_room_tag(std::string_view text) {
    if (text.size() != ROOM_TAG_DIGITS)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void NearbyPeers::record(const std::string& full_name, const std::string& tag) {
    std::lock_guard lock(m_mutex);
    if (auto known = m_tags.find(full_name); known != m_tags.end()) {
        known->second = tag;
        return;
    }
    // With 256 names kept, a 257th is dropped silently; it gets in only if it is recorded again
    // after another name was forgotten.
    if (m_tags.size() >= MAX_PEERS)
        return;
    m_tags.emplace(full_name, tag);
}

void NearbyPeers::forget(const std::string& full_name) {
    std::lock_guard lock(m_mutex);
    m_tags.erase(full_name);
}

std::vector<std::string> NearbyPeers::tags_except(const std::unordered_set<std::string>& own_names) const {
    std::vector<std::string> tags;
    std::lock_guard lock(m_mutex);
    for (const auto& [name, tag] : m_tags)
        if (!own_names.contains(name))
            tags.push_back(tag);
    return tags;
}

size_t NearbyPeers::size() const {
    std::lock_guard lock(m_mutex);
    return m_tags.size();
}

base::Result<std::shared_ptr<NearbyPeers>> start_discovery(mdns::Responder& daemon) {
    // The browse comes first, so its failure returns before a thread exists.
    auto events = TRY(daemon.browse(SERVICE_TYPE));
    auto peers = std::make_shared<NearbyPeers>();
    // The std::thread constructor throws when the system can start no thread; here that becomes an
    // ordinary error result.
    try {
        std::thread([events = std::move(events), peers]() mutable {
            pthread_setname_np(pthread_self(), "nearby-browse");
            browse_loop(std::move(events), std::move(peers));
        }).detach();
    } catch (const std::system_error& failure) {
        return base::fail(failure.code().message());
    }
    return peers;
}

void browse_loop(mdns::EventStream events, std::shared_ptr<NearbyPeers> peers) {
    while (auto event = events.recv()) {
        switch (event->kind) {
        case mdns::BrowseEvent::Kind::Resolved: {
            auto tag = mdns::txt_value(event->txt.get(), ROOM_TAG_KEY);
            // The tag comes from the network, so its form is checked before it is kept. A missing
            // or malformed one leaves an earlier entry for that name as it was.
            if (tag && is_room_tag(*tag))
                peers->record(event->full_name, *tag);
            break;
        }
        case mdns::BrowseEvent::Kind::Removed:
            peers->forget(event->full_name);
            break;
        case mdns::BrowseEvent::Kind::Found:
            break;
        }
    }
}

std::vector<std::string> peer_room_tags(const NearbyPeers& peers,
                                        const std::unordered_set<std::string>& own_names) {
    std::vector<std::string> tags = peers.tags_except(own_names);
    std::sort(tags.begin(), tags.end());
    // Two services may carry the same tag under different names: b, a, b is sorted to a, b, b and
    // ends as a, b. Without the sort, unique would miss equal tags that are not neighbours.
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    return tags;
}

} // namespace vantle::network::nearby
