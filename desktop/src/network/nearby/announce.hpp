#pragma once
// Announcing this copy's rooms on the local network: one DNS-SD service per room tag, kept in
// step with the latest list, and the answer of which rooms other copies announce nearby.
//
// Everything runs under the `Nearby` lock, D-Bus calls to the daemon included, so concurrent
// calls are served one after the other; callers run it off the main thread.

#include "network/nearby.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vantle::network::nearby::announce {

inline constexpr size_t MAX_ANNOUNCED_ROOMS = 8;
inline constexpr uint16_t ROOM_SERVICE_PORT = 9;

// The window rule ("Only the editor finds people nearby.") is the command road's, applied
// before any of this runs.
struct NearbyError {
    enum class Kind { BadTag, TooManyRooms, Network };
    Kind kind;
    std::string cause; // Network only

    // The sentence the editor receives.
    std::string message() const;
};

// The tags checked in order, then sorted and made distinct; at most MAX_ANNOUNCED_ROOMS.
std::expected<std::vector<std::string>, NearbyError> check_tags(const std::vector<std::string>& tags);

// The command's work once its window is checked: the tags checked, then announced. Answers the
// room tags seen nearby.
std::expected<std::vector<std::string>, NearbyError> nearby_announce(Nearby& nearby,
                                                                     const std::vector<std::string>& tags);

// Makes the announced set `tags` (ascending, distinct, at most MAX_ANNOUNCED_ROOMS), starting
// a responder and a discovery run when none runs; an empty set ends the announcement. Answers
// the peers' tags, or the cause of a network failure.
std::expected<std::vector<std::string>, std::string> start_announcement(Nearby& nearby,
                                                                        const std::vector<std::string>& tags);

// "vantle-" and 16 lower-case hex digits from 8 random bytes; the error is the random
// source's text.
std::expected<std::string, std::string> random_service_name();

// Ends an announcement already taken out of `Nearby`: stops the browse, withdraws every service
// and closes the responder, on a short thread of its own, so the caller waits for none of it.
void shutdown(Announcement announcement);

} // namespace vantle::network::nearby::announce

namespace vantle::network::nearby {

// Ends the current announcement, if there is one: taken out of `Nearby` and shut down while the
// lock is held, so no announcement can start in between. Waits for nothing; reports nothing.
void end_announcement(Nearby& nearby);

} // namespace vantle::network::nearby
