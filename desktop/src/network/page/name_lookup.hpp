#pragma once
// The page guard's name lookups, on a few threads of their own. A lookup may take as long as the
// resolver lets it (a name server that never answers), and a page, or another local program,
// may ask for as many as it likes: on the blocking pool they would take the threads that the
// commands' bodies need. Here they wait for one another instead. The threads belong to the
// network area's page renders (renders.hpp); the guards only borrow them while they are there.

#include "network/address.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace base::runtime {
class BlockingPool;
}

namespace vantle::network::page::guard {

// At most this many lookups run at once; the others wait their turn.
inline constexpr size_t LOOKUP_THREADS = 16;

// The host's addresses in the resolver's order, looked up on the lookup threads; none when the
// lookup fails or the threads are gone. The awaiting coroutine resumes on its own executor.
asio::awaitable<std::vector<address::IpAddress>> look_up(std::weak_ptr<base::runtime::BlockingPool> threads,
                                                         std::string host);

} // namespace vantle::network::page::guard
