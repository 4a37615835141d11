#pragma once
// The loopback listener that receives the browser's redirect at the end of an OAuth sign-in.
//
// A sign-in is three steps: listen binds 127.0.0.1:1455 and parks the listener with the
// sign-in's state value and page texts; wait takes the listener over and serves it until the
// redirect arrives, the limit passes or the sign-in is cancelled; cancel abandons it at any
// time. The state keeps two slots, each behind its own lock and never both held: the pending
// listener no wait has taken yet, and the most recent sign-in. A sign-in's cancel flag, shared
// by both and by the serving task, is the only link between the commands and a running wait.
//
// listen and wait block (binding retries for half a second, serving may last ten minutes), so
// they run on the blocking pool; cancel is quick and runs on the main thread.

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "credentials/oauth_sign_in.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::credentials {

struct ActiveSignIn {
    std::string state;
    CancelFlag cancel;
};

struct LoopbackOptions {
    uint16_t port = 1455;
    // Serving gives up this long after the wait began.
    std::chrono::milliseconds expiry = std::chrono::seconds(600);
    // A browser's whole request must arrive within this long of its connection's accept.
    std::chrono::milliseconds receive_timeout = std::chrono::seconds(5);
    // Runs inside listen after the old listener is gone and before binding, with no lock held.
    std::function<void()> before_bind_for_testing;
};

// A slot behind a lock that carries a broken mark: a fault that unwinds through a visit sets
// the mark, and from then on the slot refuses every visit, so a half-done change is never seen.
template <class T> class MarkedSlot {
  public:
    // Runs `visit(slot)` under the lock; false, without running it, once the slot is broken.
    template <class F> [[nodiscard]] bool visit(F&& visit) {
        std::lock_guard lock(m_mutex);
        if (m_broken)
            return false;
        try {
            visit(m_value);
        } catch (...) {
            m_broken = true;
            throw;
        }
        return true;
    }

  private:
    std::mutex m_mutex;
    std::optional<T> m_value;
    bool m_broken = false;
};

// Opens the listener: an IPv4 TCP socket (close-on-exec, SO_REUSEADDR) on 127.0.0.1:`port`,
// backlog 128. While the address is in use it tries again every 100 ms until 500 ms have passed,
// then gives PortInUse; any other failure gives Failed at once. Blocks.
base::Result<base::UniqueFd> bind_loopback_task(uint16_t port);

// The managed state of the OAuth loopback; one for the life of the application.
class ChatGPTOAuthLoopback {
  public:
    explicit ChatGPTOAuthLoopback(LoopbackOptions options = {}) : m_options(std::move(options)) {}

    // Starts a sign-in: replaces the previous one (its wait ends "cancelled"), closes an
    // unserved listener, binds and parks the new listener. Blocks while binding.
    base::Result<void> listen(std::string state, CallbackPages pages);

    // Abandons the sign-in and the unserved listener whose state value is `state`, byte for
    // byte. Never fails; a value that matches nothing changes nothing.
    void cancel(std::string_view state);

    // Moves the pending listener out; nothing when there is none.
    base::Result<std::optional<PendingListener>> take_listener();

    // Takes the pending listener and serves it to its end. Blocks for up to the expiry.
    base::Result<OAuthLoopbackState> wait();

    const LoopbackOptions& options() const { return m_options; }

  private:
    LoopbackOptions m_options;
    MarkedSlot<ActiveSignIn> m_active;
    MarkedSlot<PendingListener> m_pending;
};

} // namespace vantle::credentials
