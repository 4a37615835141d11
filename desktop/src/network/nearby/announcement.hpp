#pragma once
// What a running announcement holds: the responder, the room services registered on it and the
// peers its discovery run has seen.

#include "network/mdns.hpp"
#include "network/nearby/discovery.hpp"

#include <memory>
#include <string>
#include <unordered_map>

namespace vantle::network::nearby::announce {

struct Announcement {
    // Releasing it ends the responder.
    std::unique_ptr<mdns::Responder> daemon;
    // Room tag to the full name its service is registered under; at most MAX_ANNOUNCED_ROOMS.
    std::unordered_map<std::string, std::string> services;
    std::shared_ptr<NearbyPeers> peers;
};

} // namespace vantle::network::nearby::announce
