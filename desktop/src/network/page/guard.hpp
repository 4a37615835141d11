#pragma once
// The page guard: a forward proxy of our own on 127.0.0.1 through which the page views make
// every connection, so that what a rendered page reaches is decided where the connection is
// made. A navigation is judged by the page view's policy first; images, scripts, fetches and
// WebSockets only here. WebKitGTK shows us no addresses, and a list of URL patterns cannot see
// a name that resolves to this computer or its network.
//
// Each guard has credentials of its own, which only the page view it serves presents (as a
// proxy's Basic credentials): a head without them is answered "407 Proxy Authentication
// Required", so no other program on this computer can use the guard to reach what the view may
// reach. A connection must complete its head within HEAD_WAIT of its accept, and the guard
// holds at most MAX_CONNECTIONS connections; beyond that it closes a new one at once, so idle
// clients cannot use up the process's descriptors or memory.
//
// For each connection the guard reads one head (guard_head.hpp), looks the host up itself on
// its own lookup threads (name_lookup.hpp), and connects only to the addresses that is_allowed_page_address
// admits under the allow-loopback flag as it stands then, in the resolver's order; when none is admitted or
// reachable it answers "403 Forbidden". Afterwards it copies bytes both ways until either side closes, one
// bounded buffer each way, so a peer that stops reading holds the other back instead of growing memory.
//
// Connections are served on the runtime's workers (one strand each), never on the main thread.
// Nothing the guard logs names an address.

#include "base/error.hpp"

#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace base::runtime {
class BlockingPool;
}

namespace vantle::network::page::guard {

inline constexpr std::chrono::seconds HEAD_WAIT{5};
inline constexpr size_t MAX_CONNECTIONS = 256;

// What a guard runs on: its connections on the runtime's workers, which must outlive the guard,
// and its name lookups on threads of their own (name_lookup.hpp), used while their owner keeps
// them; once they are gone every lookup finds nothing.
struct GuardThreads {
    asio::thread_pool& workers;
    std::weak_ptr<base::runtime::BlockingPool> lookups;
};

class PageGuard {
  public:
    // Listens on 127.0.0.1 at a port the system picks. `allow_loopback` is asked once for each
    // connection, when its addresses are chosen.
    static base::Result<std::unique_ptr<PageGuard>> start(const GuardThreads& threads,
                                                          std::function<bool()> allow_loopback);
    // Stops listening and ends every connection.
    ~PageGuard();
    PageGuard(const PageGuard&) = delete;
    PageGuard& operator=(const PageGuard&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:<port>", as a proxy setting names it.
    std::string proxy_uri() const;
    // The credentials the guard asks for, made at random when it started.
    const std::string& proxy_username() const;
    const std::string& proxy_password() const;
    // The Proxy-Authorization value that carries them: "Basic " and their Base64 form.
    const std::string& proxy_authorization() const;
    // Ends the connections that reached a loopback address, which only the flag admits: a render
    // that set the flag leaves nothing open to this computer for the next one.
    void close_loopback_connections();

    struct State;

  private:
    explicit PageGuard(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace vantle::network::page::guard
