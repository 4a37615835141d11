#pragma once
// Announcing this copy's rooms on the local network: one DNS-SD service per room tag, kept in
// step with the latest list, and the answer of which rooms other copies announce nearby.
//
// Everything runs under the `Nearby` lock, D-Bus calls to the daemon included, so concurrent
// calls are served one after the other; callers run it off the main thread.

#include "base/error.hpp"
#include "network/nearby.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::network::nearby::announce {

inline constexpr size_t MAX_ANNOUNCED_ROOMS = 8;
inline constexpr uint16_t ROOM_SERVICE_PORT = 9;

// The window rule ("Only the editor finds people nearby.") is the command road's, applied
// before any of this runs.
enum class NearbyError { BadTag, TooManyRooms, Network };

// A failure of `kind` with the sentence the editor receives; `cause` follows a Network one's text.
base::Error nearby_error(NearbyError kind, std::string_view cause = {});

// The tags checked in order, then sorted and made distinct; at most MAX_ANNOUNCED_ROOMS.
base::Result<std::vector<std::string>> check_tags(const std::vector<std::string>& tags);

// The command's work once its window is checked: the tags checked, then announced. Answers the
// room tags seen nearby.
base::Result<std::vector<std::string>> nearby_announce(Nearby& nearby, const std::vector<std::string>& tags);

// Makes the announced set `tags` (ascending, distinct, at most MAX_ANNOUNCED_ROOMS), starting
// a responder and a discovery run when none runs; an empty set ends the announcement. Answers
// the peers' tags, or the cause of a network failure as the sentence.
base::Result<std::vector<std::string>> start_announcement(Nearby& nearby,
                                                          const std::vector<std::string>& tags);

// "vantle-" and 16 lower-case hex digits from 8 random bytes; the error is the random source's.
base::Result<std::string> random_service_name();

// Ends an announcement already taken out of `Nearby`: stops the browse, withdraws every service
// and closes the responder, on a short thread of its own, so the caller waits for none of it.
void shutdown(Announcement announcement);

} // namespace vantle::network::nearby::announce

namespace vantle::network::nearby {

// Ends the current announcement, if there is one: taken out of `Nearby` and shut down while the
// lock is held, so no announcement can start in between. Waits for nothing; reports nothing.
void end_announcement(Nearby& nearby);

} // namespace vantle::network::nearby
