/*
 * Takes the client's lines one at a time and answers, relays or queues each. Initialize requests
 * and messages that are not requests are finished before the next line is taken; other requests
 * run on the pool, so their answers may come in a different order. A relay gets the current
 * session, posts the message and writes the replies. The state is shared between the loop and the
 * relays, which may outlast it.
 */
#include "mcp_stdio/run_proxy.hpp"

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "mcp_stdio/client_output.hpp"
#include "mcp_stdio/line_reader.hpp"
#include "mcp_stdio/session.hpp"
#include "mcp_stdio/transport.hpp"

#include <csignal>
#include <fmt/format.h>

namespace vantle::mcp_stdio {

namespace proxy {

namespace {

// An id alone is not enough: {"id":1,"result":{}} is the client's answer to a request, and a
// notification has no id.
bool is_request(const Json& message) {
    if (!message.is_object() || !message.contains("id"))
        return false;
    auto method = message.find("method");
    return method != message.end() && method->is_string();
}

void report_relay_failure(const std::optional<Json>& id, const Json& message, BridgeState& state,
                          std::string_view text) {
    // JSON-RPC allows an error reply only to a request, so other failures go to standard error.
    if (is_request(message) && id)
        write_client_line(state, jsonrpc_error(*id, -32000, text));
    else
        write_error_line(fmt::format("Could not pass a message to Vantle: {}", text));
}

void relay_message(BridgeState& state, const Json& message) {
    std::optional<Json> id;
    if (message.is_object())
        if (auto it = message.find("id"); it != message.end())
            id = *it;
    for (int attempt = 1;; ++attempt) {
        auto session = current_session(state);
        if (!session) {
            report_relay_failure(id, message, state, session.error().message);
            return;
        }
        auto posted = post_message(*state.client, *session, message);
        if (posted) {
            for (const auto& reply : posted->replies)
                write_client_line(state, reply);
            return;
        }
        // On a first loss the session is dropped, so the next round's current_session opens a new
        // one. Other errors are reported at once.
        bool lost = posted.error().kind == PostError::Lost;
        if (lost)
            forget_session(state, *session);
        // A lost session costs one reopening and one resend, never more.
        if (!lost || attempt == 2) {
            report_relay_failure(id, message, state, posted.error().message);
            return;
        }
    }
}

// The input loop calls this directly for notifications, so an exception from one message must not
// escape and end the loop.
void relay_guarded(BridgeState& state, const Json& message) {
    try {
        relay_message(state, message);
    } catch (const std::exception& error) {
        write_error_line(fmt::format("Could not pass a message to Vantle: {}", error.what()));
    }
}

// Requests travel concurrently on the relay pool (a relay may wait minutes for its answer), and
// nobody waits for them.
void spawn_relay(base::runtime::BlockingPool& relays, const std::shared_ptr<BridgeState>& state,
                 Json message) {
    relays.post([state, message = std::move(message)] { relay_guarded(*state, message); });
}

void handle_line(base::runtime::BlockingPool& relays, const std::shared_ptr<BridgeState>& state,
                 const std::string& line) {
    if (base::text::trim(line).empty())
        return;
    auto message = parse_json(line);
    if (!message) {
        // The id of an unreadable message is unknown, for which JSON-RPC prescribes a null id and
        // the code -32700.
        write_client_line(*state, jsonrpc_error(nullptr, -32700, "The message is not JSON."));
        return;
    }
    if (!is_request(*message)) {
        relay_guarded(*state, *message);
        return;
    }
    // Handled on the loop's own thread, so requests on later lines are not relayed before this
    // attempt to open a session is over.
    if ((*message)["method"] == "initialize")
        handle_client_initialize(*state, *message);
    else
        spawn_relay(relays, state, std::move(*message));
}

void close_session(BridgeState& state) {
    std::optional<BridgeSession> session;
    {
        std::lock_guard lock(state.session_lock);
        // Taken out under the lock but deleted after it, so the network call does not block
        // relays. A session without an id is just dropped.
        session = std::exchange(state.session, std::nullopt);
    }
    if (session && session->session_id)
        delete_session(*state.client, *session);
}

} // namespace

} // namespace proxy

int run_proxy(std::optional<uint16_t> port, base::runtime::BlockingPool& relays) {
    // A client that closes our output must not kill the bridge: writes then fail and are reported.
    std::signal(SIGPIPE, SIG_IGN);

    auto client = proxy::HttpClient::create();
    if (!client) {
        proxy::write_error_line(
            fmt::format("Could not start the MCP connection: {}", client.error().message));
        return 1;
    }
    auto state = std::make_shared<proxy::BridgeState>();
    state->client = std::move(*client);
    state->port = port;

    // Shared with the detached reader, which may still hold it when this function returns.
    auto channel = std::make_shared<proxy::LineChannel>();
    proxy::start_stdin_reader(channel);
    while (auto line = channel->receive())
        proxy::handle_line(relays, state, *line);

    proxy::close_session(*state);
    return 0;
}

} // namespace vantle::mcp_stdio
