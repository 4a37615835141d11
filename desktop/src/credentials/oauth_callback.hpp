#pragma once
// Serving the OAuth loopback listener: one connection at a time, each answered with a small
// HTML page, until a redirect to "/auth/callback" with the sign-in's state value settles the
// sign-in. Only the path and the query of the request target count; no header is looked at.

#include "base/url.hpp"
#include "credentials/oauth_sign_in.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::credentials {

struct ServeOptions {
    std::chrono::milliseconds expiry = std::chrono::seconds(600);
    // The whole request of one connection must arrive within this long of its accept.
    std::chrono::milliseconds receive_timeout = std::chrono::seconds(5);
};

// Serves the listener until the sign-in is settled (code or denied), the expiry passes or the
// cancel flag is found set; fails only when the listener cannot be polled or accept fails for
// good. The listener is closed before it returns, however it ends. Blocks.
base::Result<OAuthLoopbackState> accept_callback_task(PendingListener listener, const ServeOptions& options);

// How one request is answered, and whether it settles the sign-in.
struct CallbackVerdict {
    std::string_view status; // "200 OK", "400 Bad Request", "404 Not Found"
    std::string_view page;   // the page text, unescaped; empty for 404
    std::optional<OAuthLoopbackState> settled;
};

// Judges the bytes of one request (as read, at most 16384) against the expected state value.
CallbackVerdict judge_callback(std::string_view request, std::string_view expected_state,
                               const CallbackPages& pages);

// Reads one request from a connected socket: pieces of at most 1024 bytes until CR LF CR LF,
// the peer's end of sending, or a piece that would pass 16384 bytes (dropped). Nothing when a
// receive fails or `deadline` passes first, however the bytes trickle in.
std::optional<std::string> read_request(int connection, std::chrono::steady_clock::time_point deadline);

// The decoded value of the first query pair whose decoded name is `key`; nothing without one.
std::optional<std::string> query_value(const base::url::Url& url, std::string_view key);

// The page and the whole answer, byte for byte.
std::string callback_page(std::string_view text);
std::string callback_answer(std::string_view status, std::string_view text);

// Sends the answer; a failed send stops quietly, as the outcome does not depend on it.
void write_callback_response(int connection, std::string_view status, std::string_view text);

} // namespace vantle::credentials
