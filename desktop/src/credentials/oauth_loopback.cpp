/*
 * Opens the loopback socket and carries it from the call that starts a sign-in to the call that
 * serves it. listen enters the sign-in in m_active, binds, and parks the socket in m_pending; wait
 * empties m_pending and hands the listener to accept_callback_task. The cancel flag made in listen
 * goes into both slots, so setting it through m_active still reaches a listener that has left
 * m_pending. A broken slot makes a call that needs it fail with Failed.
 */
#include "credentials/oauth_loopback.hpp"

#include "credentials/oauth_callback.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace vantle::credentials {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto BIND_RETRY_PAUSE = std::chrono::milliseconds(100);
constexpr auto BIND_RETRY_LIMIT = std::chrono::milliseconds(500);
constexpr int BACKLOG = 128;

// One attempt; the errno of the failed step otherwise.
base::Result<base::UniqueFd> open_listener(uint16_t port) {
    // Owned from the start, so every early return closes the descriptor, after the error has been
    // built from errno.
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return std::unexpected(base::Error::from_errno("socket"));
    // Must be set before bind to have an effect: it lets the port be bound again while old
    // connections on it linger in TIME_WAIT.
    int reuse = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return std::unexpected(base::Error::from_errno("setsockopt"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(base::Error::from_errno("bind"));
    if (::listen(socket.get(), BACKLOG) != 0)
        return std::unexpected(base::Error::from_errno("listen"));
    return socket;
}

} // namespace

base::Result<base::UniqueFd> bind_loopback_task(uint16_t port) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        auto socket = open_listener(port);
        if (socket)
            return std::move(*socket);
        if (socket.error().sys_errno != EADDRINUSE)
            return std::unexpected(oauth_error(OAuthLoopbackError::Failed));
        // Looked at only after a failed attempt, so at least one is made. With quick attempts they
        // fall at about 0, 100, 200, 300, 400 and 500 ms, and the sixth failure gives PortInUse.
        if (Clock::now() - start >= BIND_RETRY_LIMIT)
            return std::unexpected(oauth_error(OAuthLoopbackError::PortInUse));
        // sleep_for resumes after a signal for the time left.
        std::this_thread::sleep_for(BIND_RETRY_PAUSE);
    }
}

base::Result<void> ChatGPTOAuthLoopback::listen(std::string state, CallbackPages pages) {
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);

    std::optional<ActiveSignIn> replaced;
    bool active_ok = m_active.visit([&](std::optional<ActiveSignIn>& slot) {
        // state and cancel are copied here because both are needed again below. The displaced
        // sign-in's flag is set under the same lock as the swap, so overlapping listen calls each
        // cancel the one they displaced.
        replaced = std::exchange(slot, ActiveSignIn{state, cancel});
        if (replaced)
            replaced->cancel->store(true);
    });
    if (!active_ok)
        return std::unexpected(oauth_error(OAuthLoopbackError::Failed));
    replaced.reset();

    // The unserved listener of an earlier sign-in is closed before binding, so the port is free.
    if (!m_pending.visit([](std::optional<PendingListener>& slot) { slot.reset(); }))
        return std::unexpected(oauth_error(OAuthLoopbackError::Failed));

    if (m_options.before_bind_for_testing)
        m_options.before_bind_for_testing();
    base::UniqueFd socket = TRY(bind_loopback_task(m_options.port));

    // Cancelled or replaced while binding: the new socket closes as it goes.
    if (cancel->load())
        return std::unexpected(oauth_error(OAuthLoopbackError::Failed));

    bool stored = m_pending.visit([&](std::optional<PendingListener>& slot) {
        slot.reset();
        // The moves wait until here, since the check above still reads cancel. From now on the
        // slot owns the socket, and emptying the slot closes it.
        slot.emplace(
            PendingListener{std::move(state), std::move(pages), std::move(cancel), std::move(socket)});
    });
    if (!stored)
        return std::unexpected(oauth_error(OAuthLoopbackError::Failed));
    return {};
}

// The flag reaches a wait that is already serving, or a listen still binding, which then drops its
// new socket. The second visit closes a listener that is parked and unserved. A state value from a
// replaced sign-in matches neither slot once the newer one has filled them.
void ChatGPTOAuthLoopback::cancel(std::string_view state) {
    // A broken slot is left alone; cancel still answers.
    (void)m_active.visit([&](std::optional<ActiveSignIn>& slot) {
        if (slot && slot->state == state) {
            slot->cancel->store(true);
            slot.reset();
        }
    });
    (void)m_pending.visit([&](std::optional<PendingListener>& slot) {
        if (slot && slot->state == state)
            slot.reset();
    });
}

// The exchange empties the slot under the lock, so two waits cannot get the same listener; the
// second finds nothing and ends with NotListening.
base::Result<std::optional<PendingListener>> ChatGPTOAuthLoopback::take_listener() {
    std::optional<PendingListener> taken;
    if (!m_pending.visit(
            [&](std::optional<PendingListener>& slot) { taken = std::exchange(slot, std::nullopt); }))
        return std::unexpected(oauth_error(OAuthLoopbackError::Failed));
    return taken;
}

base::Result<OAuthLoopbackState> ChatGPTOAuthLoopback::wait() {
    std::optional<PendingListener> listener = TRY(take_listener());
    if (!listener)
        return std::unexpected(oauth_error(OAuthLoopbackError::NotListening));
    // m_active keeps its entry while this runs, which is how cancel or a new listen finds the flag
    // of the sign-in being served.
    return accept_callback_task(std::move(*listener),
                                {.expiry = m_options.expiry, .receive_timeout = m_options.receive_timeout});
}

} // namespace vantle::credentials
