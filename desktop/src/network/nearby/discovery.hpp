#pragma once
// Finding the rooms other running copies announce on the local network. A discovery run
// browses the room service type on a responder and keeps, on its own "nearby-browse" thread, a
// bounded map from each room service's full name to its room tag; the announcement reads the
// distinct tags from it, leaving out its own services.
//
// Lock order: `Nearby`, then `NearbyPeers`. The browse thread takes only the peers' lock, and
// only around map operations.

#include "network/mdns.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantle::network::nearby {

inline constexpr size_t ROOM_TAG_DIGITS = 32;
inline constexpr std::string_view SERVICE_TYPE = "_vantle-live._udp.local.";
inline constexpr std::string_view ROOM_TAG_KEY = "t";
inline constexpr size_t MAX_PEERS = 256;

// 32 bytes, each a digit or a lower-case letter a to f.
bool is_room_tag(std::string_view text);

// The room services seen nearby in one discovery run, by full service name. Shared by the
// browse thread and the announcement; freed when both have let go.
class NearbyPeers {
  public:
    // A known name takes the new tag whatever the size; a new one only while fewer than
    // MAX_PEERS are kept.
    void record(const std::string& full_name, const std::string& tag);
    void forget(const std::string& full_name);

    // The tags of every entry whose name is not among `own_names`.
    std::vector<std::string> tags_except(const std::unordered_set<std::string>& own_names) const;
    size_t size() const;

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_tags;
};

// Browses SERVICE_TYPE on `daemon` and starts the "nearby-browse" thread (detached) over the
// stream. The error is the library's or the system's text; the caller still owns the daemon.
base::Result<std::shared_ptr<NearbyPeers>> start_discovery(mdns::Responder& daemon);

// The browse thread's body: applies resolved and removed services until the stream closes.
void browse_loop(mdns::EventStream events, std::shared_ptr<NearbyPeers> peers);

// The distinct tags of the peers whose names are not `own_names`, in ascending byte order.
std::vector<std::string> peer_room_tags(const NearbyPeers& peers,
                                        const std::unordered_set<std::string>& own_names);

} // namespace vantle::network::nearby
