/*
 * Keeps the rooms announced on the local network in step with a wanted list of tags, and answers
 * the tags that peers announce. A list passes through check_tags, which sorts it, and then
 * start_announcement, which reuses the running responder or starts one, withdraws what is no
 * longer wanted and registers what is new. The Nearby mutex covers that whole update. An
 * announcement that ends is taken out of the shared state first and torn down on a thread of its
 * own.
 */
#include "network/nearby/announce.hpp"

#include "base/crypto.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace vantle::network::nearby::announce {

namespace {

// Eight bytes give 16 hex digits, so a name is 23 characters with its prefix, well inside the 63
// bytes of a DNS label.
constexpr size_t SERVICE_NAME_BYTES = 8;

// Registers one room service under two fresh names and answers its full name.
base::Result<std::string> register_room(mdns::Responder& daemon, const std::string& tag) {
    // Both names are random, so neither reveals the tag; it travels only in the TXT record.
    auto instance = TRY(random_service_name());
    auto host = TRY(random_service_name());
    return daemon.register_service({.instance = instance,
                                    .service_type = std::string(SERVICE_TYPE),
                                    .host = host + ".local",
                                    .port = ROOM_SERVICE_PORT,
                                    .txt = {{std::string(ROOM_TAG_KEY), tag}}});
}

// Makes blocking calls to the daemon, which is why shutdown prefers a thread of its own for it.
void end_now(Announcement& announcement) {
    announcement.daemon->stop_browse();
    for (const auto& [tag, full_name] : announcement.services)
        announcement.daemon->unregister(full_name);
    announcement.daemon.reset();
}

} // namespace

// The cause is left out of the two messages about tags. With Network, "Daemon not running" becomes
// "The local network could not be reached: Daemon not running".
base::Error nearby_error(NearbyError kind, std::string_view cause) {
    switch (kind) {
    case NearbyError::BadTag:
        return base::Error::of(kind,
                               fmt::format("A room's tag must be {} lowercase hex digits.", ROOM_TAG_DIGITS));
    case NearbyError::TooManyRooms:
        return base::Error::of(kind,
                               fmt::format("At most {} rooms are announced at once.", MAX_ANNOUNCED_ROOMS));
    case NearbyError::Network:
        return base::Error::of(kind, "The local network could not be reached: " + std::string(cause));
    }
    return base::Error::of(kind, std::string(cause));
}

base::Result<std::vector<std::string>> check_tags(const std::vector<std::string>& tags) {
    for (const auto& tag : tags)
        if (!is_room_tag(tag))
            return std::unexpected(nearby_error(NearbyError::BadTag));
    // The limit counts distinct tags: b, a, b becomes a, b and counts as two. The sorted order is
    // also needed by the binary search in start_announcement.
    std::vector<std::string> distinct = tags;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() > MAX_ANNOUNCED_ROOMS)
        return std::unexpected(nearby_error(NearbyError::TooManyRooms));
    return distinct;
}

base::Result<std::vector<std::string>> nearby_announce(Nearby& nearby, const std::vector<std::string>& tags) {
    // A bad list returns here, before the running announcement is touched.
    auto wanted = TRY(check_tags(tags));
    auto seen = start_announcement(nearby, wanted);
    if (!seen)
        return std::unexpected(nearby_error(NearbyError::Network, seen.error().message));
    return std::move(*seen);
}

// The tags must be sorted, as check_tags leaves them. An empty list ends the announcement and
// answers no peers.
base::Result<std::vector<std::string>> start_announcement(Nearby& nearby,
                                                          const std::vector<std::string>& tags) {
    std::lock_guard lock(nearby.mutex);
    std::optional<Announcement> taken = std::exchange(nearby.announcement, std::nullopt);
    if (tags.empty()) {
        if (taken)
            shutdown(std::move(*taken));
        return std::vector<std::string>();
    }
    if (taken) {
        // Put back and changed in place, so rooms that stay keep their names. With a and b running
        // and b and c wanted, a is withdrawn here, b is left alone and c is registered below.
        nearby.announcement = std::move(taken);
        auto& services = nearby.announcement->services;
        for (auto it = services.begin(); it != services.end();) {
            if (std::binary_search(tags.begin(), tags.end(), it->first)) {
                ++it;
                continue;
            }
            nearby.announcement->daemon->unregister(it->second);
            it = services.erase(it);
        }
    } else {
        auto daemon = mdns::Responder::start();
        if (!daemon)
            return std::unexpected(daemon.error());
        auto peers = start_discovery(**daemon);
        if (!peers)
            return std::unexpected(peers.error());
        // Stored only once the responder and the discovery both run; a failure before this leaves
        // nothing announced.
        nearby.announcement = Announcement{std::move(*daemon), {}, std::move(*peers)};
    }

    Announcement& announcement = *nearby.announcement;
    for (const auto& tag : tags) {
        if (announcement.services.contains(tag))
            continue;
        // A failure here keeps the rooms registered so far, and the next call skips them.
        auto full_name = register_room(*announcement.daemon, tag);
        if (!full_name)
            return std::unexpected(full_name.error());
        announcement.services.emplace(tag, std::move(*full_name));
    }

    // The browse also reports the services published here, so their names are handed over to tell
    // them from peers.
    std::unordered_set<std::string> own_names;
    for (const auto& [tag, full_name] : announcement.services)
        own_names.insert(full_name);
    return peer_room_tags(*announcement.peers, own_names);
}

base::Result<std::string> random_service_name() {
    auto bytes = TRY(base::crypto::random_bytes(SERVICE_NAME_BYTES));
    return "vantle-" + base::crypto::hex_lower(bytes);
}

void shutdown(Announcement announcement) {
    if (!announcement.daemon)
        return;
    // Shared rather than moved into the thread, so that the announcement is still at hand if the
    // thread cannot start.
    auto owned = std::make_shared<Announcement>(std::move(announcement));
    try {
        std::thread([owned] { end_now(*owned); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: end it here rather than leave the services published.
        end_now(*owned);
    }
}

} // namespace vantle::network::nearby::announce

namespace vantle::network::nearby {

void end_announcement(Nearby& nearby) {
    std::lock_guard lock(nearby.mutex);
    // The exchange leaves the state empty, so a second call does nothing. Both callers of shutdown
    // hold the mutex, and the detached thread spares them the wait for the daemon.
    if (auto taken = std::exchange(nearby.announcement, std::nullopt))
        announce::shutdown(std::move(*taken));
}

} // namespace vantle::network::nearby
