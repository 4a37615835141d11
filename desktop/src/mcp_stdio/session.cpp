/*
 * Opens, hands out and replaces the single session with the application. The client's initialize
 * message is remembered first, then posted to the discovered endpoint, and the resulting session
 * is kept in the shared state. After a loss, the next caller replays the remembered message. The
 * session lock is held during this network work, so concurrent callers wait for one reopening
 * instead of starting several. The initialize lock may be taken inside the session lock, never the
 * other way round.
 */
#include "mcp_stdio/session.hpp"

#include "mcp_stdio/client_output.hpp"
#include "mcp_stdio/discovery.hpp"
#include "mcp_stdio/transport.hpp"

#include <chrono>
#include <fmt/format.h>
#include <thread>

namespace vantle::mcp_stdio::proxy {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view NOT_RUNNING =
    "Vantle is not open, or its MCP server is off. Open Vantle, then try again.";
constexpr std::string_view NOT_INITIALIZED = "The MCP client has not initialized the connection.";
// The id of the bridge's own replay of the client's initialize; its replies never reach the client.
constexpr std::string_view REPLAY_ID = "kiurgp-nixgqo";
constexpr auto REOPEN_WINDOW = 12s;
constexpr auto REOPEN_PAUSE = 500ms;

// An exception counts as "not found", so a failed discovery takes the same path as a closed
// application.
std::optional<DiscoveredServer> run_discovery(std::optional<uint16_t> port) {
    try {
        return discover_task(port);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first reply with a textual version wins; replies without one are passed over.
std::optional<std::string> protocol_version_of(const std::vector<Json>& replies) {
    for (const auto& reply : replies) {
        if (!reply.is_object())
            continue;
        auto result = reply.find("result");
        if (result == reply.end() || !result->is_object())
            continue;
        auto version = result->find("protocolVersion");
        if (version != result->end() && version->is_string())
            return version->get<std::string>();
    }
    return std::nullopt;
}

// With the session lock held: replays the remembered initialize until the application answers
// or the window closes, then completes the handshake the client already did once.
base::Result<BridgeSession> reopen_session(BridgeState& state, Json replay) {
    replay["id"] = REPLAY_ID;
    auto deadline = std::chrono::steady_clock::now() + REOPEN_WINDOW;
    for (;;) {
        auto opened = open_session(state, replay);
        if (opened) {
            BridgeSession session = std::move(opened->first);
            Json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
            // A failure here is only reported and the session is still kept; if it is really lost,
            // the next relay finds out and drops it.
            if (auto posted = post_message(*state.client, session, initialized); !posted)
                write_error_line(
                    fmt::format("Vantle did not take the reopened session: {}", posted.error().message));
            write_error_line(fmt::format("Reconnected to Vantle on port {}.", session.port));
            state.session = session;
            return session;
        }
        // Checked only after a failed attempt, so there is at least one. If attempts fail at once,
        // 12 s with pauses of 500 ms allow about 25.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::move(opened.error()));
        std::this_thread::sleep_for(REOPEN_PAUSE);
    }
}

} // namespace

// Ids may be absent, so port and token count too: two sessions without an id match only if both of
// these agree.
bool same_session(const BridgeSession& a, const BridgeSession& b) {
    return a.session_id == b.session_id && a.port == b.port && a.token == b.token;
}

base::Result<OpenedSession> open_session(BridgeState& state, const Json& initialize) {
    // Discovery runs for each opening, because a restarted application may have another port or
    // token. Storing the session is left to the caller.
    auto found = run_discovery(state.port);
    if (!found)
        return base::fail(std::string(NOT_RUNNING));
    BridgeSession session{.token = std::move(found->token), .port = found->port};
    auto posted = post_message(*state.client, session, initialize);
    if (!posted)
        return std::unexpected(std::move(posted.error()));
    session.session_id = std::move(posted->session_id);
    session.protocol_version = protocol_version_of(posted->replies);
    return OpenedSession{std::move(session), std::move(posted->replies)};
}

base::Result<BridgeSession> current_session(BridgeState& state) {
    std::lock_guard session_lock(state.session_lock);
    // Callers get a copy and can use it without the lock while another thread replaces the
    // original.
    if (state.session)
        return *state.session;
    std::optional<Json> remembered;
    {
        std::lock_guard initialize_lock(state.initialize_lock);
        remembered = state.initialize;
    }
    if (!remembered)
        return base::fail(std::string(NOT_INITIALIZED));
    return reopen_session(state, std::move(*remembered));
}

void forget_session(BridgeState& state, const BridgeSession& lost) {
    std::lock_guard session_lock(state.session_lock);
    // Two relays may fail on the same session. If the first has already had it replaced, the
    // second's late report does not match the new session and leaves it alone.
    if (state.session && same_session(*state.session, lost))
        state.session.reset();
}

void handle_client_initialize(BridgeState& state, const Json& message) {
    {
        std::lock_guard initialize_lock(state.initialize_lock);
        // Kept even if the opening below fails, so a later request can still open a session once
        // the application runs.
        state.initialize = message;
    }
    std::lock_guard session_lock(state.session_lock);
    auto opened = open_session(state, message);
    if (!opened) {
        // The id is certain to exist, since handle_line passes only requests here. A failed
        // opening leaves any earlier session in place.
        write_client_line(state, jsonrpc_error(message.at("id"), -32000, opened.error().message));
        return;
    }
    state.session = std::move(opened->first);
    // Written with the session lock still held, so a relay waiting for this session cannot write
    // its answer first.
    for (const auto& reply : opened->second)
        write_client_line(state, reply);
}

} // namespace vantle::mcp_stdio::proxy
