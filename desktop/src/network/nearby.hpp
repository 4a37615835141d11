#pragma once
// The managed state of the nearby-rooms feature: one mutex over the running announcement, if
// any. Empty means nothing is announced and no responder runs. Whoever ends the announcement
// takes it out under the lock and hands it to `nearby::announce::shutdown`.

#include "network/nearby/announcement.hpp"

#include <mutex>
#include <optional>

namespace vantle::network {

using NearbyAnnouncement = nearby::announce::Announcement;

struct Nearby {
    std::mutex mutex;
    std::optional<NearbyAnnouncement> announcement;
};

} // namespace vantle::network
