/*
 * Waits on a listening socket for the browser's redirect, reads each connection's request, judges
 * it and sends a page back, until one request settles the sign-in. accept_callback_task runs the
 * loop, and handle_connection passes the bytes from read_request to judge_callback, whose verdict
 * carries both the answer and any outcome. Judging and page building touch no socket, so they work
 * on plain strings. The cancel flag and the expiry are looked at between connections, not while
 * one is being served.
 */
#include "credentials/oauth_callback.hpp"

#include "base/text.hpp"
#include "credentials/oauth_http.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace vantle::credentials {

namespace {

constexpr size_t PIECE_BYTES = 1024;
constexpr size_t REQUEST_BYTES = 16384;
constexpr int IDLE_PAUSE_MS = 100;

constexpr std::string_view OK = "200 OK";
constexpr std::string_view BAD_REQUEST = "400 Bad Request";
constexpr std::string_view NOT_FOUND = "404 Not Found";

// Has no outcome, so accept_callback_task goes on listening after sending it.
CallbackVerdict not_found() {
    return {NOT_FOUND, {}, std::nullopt};
}

bool set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    // Leaves the descriptor's other flags as they were and skips the second call when the mode is
    // already right.
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Errors that accept(2) passes on from a connection that failed before it was taken: the
// listener itself is fine, so they count as "nothing waiting".
bool is_pending_network_error(int err) {
    switch (err) {
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// Walks the input once, so the ampersands it adds are not escaped again: "a<b & c" becomes "a&lt;b
// &amp; c".
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> query_value(const base::url::Url& url, std::string_view key) {
    const auto& query = url.query();
    if (!query)
        return std::nullopt;
    // A pair with an empty value gives an empty string, not nothing, so callers that need a real
    // value must test for both.
    for (auto& [name, value] : base::url::parse_form_urlencoded(*query))
        if (name == key)
            return std::move(value);
    return std::nullopt;
}

std::string callback_page(std::string_view text) {
    std::string page = "<!doctype html><meta charset=\"utf-8\"><title>Vantle</title><p style=\"font:16px "
                       "system-ui;margin:48px auto;max-width:480px\">";
    page += escape_html(text);
    page += "</p>";
    return page;
}

std::string callback_answer(std::string_view status, std::string_view text) {
    std::string page = callback_page(text);
    std::string answer = "HTTP/1.1 ";
    answer += status;
    answer += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    // Counts the bytes of the finished page, after escaping: a "<" in the text adds four, as
    // "&lt;".
    answer += std::to_string(page.size());
    answer += "\r\nConnection: close\r\n\r\n";
    answer += page;
    return answer;
}

void write_callback_response(int connection, std::string_view status, std::string_view text) {
    std::string answer = callback_answer(status, text);
    std::string_view left = answer;
    while (!left.empty()) {
        // MSG_NOSIGNAL makes a peer that has gone away an error return; otherwise SIGPIPE could
        // end the whole program. A send may take only part of the answer, hence the loop over what
        // is left.
        ssize_t sent = ::send(connection, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        left.remove_prefix(static_cast<size_t>(sent));
    }
}

std::optional<std::string> read_request(int connection, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    std::string request;
    char piece[PIECE_BYTES];
    for (;;) {
        // One limit for the whole request: a peer that sends a byte now and then must not hold
        // the listener, which serves one connection at a time.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        // The time left was rounded up, so 0.3 ms still counts as 1 ms and the loop does not give
        // up early.
        if (left <= milliseconds::zero())
            return std::nullopt;
        pollfd readable{connection, POLLIN, 0};
        const int ready =
            ::poll(&readable, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        // Either the poll timed out or a signal interrupted it. The top of the loop works out the
        // remaining time again and decides.
        if (ready <= 0)
            continue;
        // The socket is in blocking mode, and poll can report data that is gone by the time of the
        // read. MSG_DONTWAIT keeps such a read from blocking past the deadline.
        ssize_t got = ::recv(connection, piece, sizeof piece, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got < 0)
            return std::nullopt;
        // What has arrived is still handed on to be judged. With 16000 bytes held, a piece of 1024
        // would make 17024, so the 16000 are returned without it.
        if (got == 0 || request.size() + static_cast<size_t>(got) > REQUEST_BYTES)
            return request;
        // The end mark may straddle two pieces.
        size_t from = request.size() < 3 ? 0 : request.size() - 3;
        // The search start was taken from the length before this append. With 10 bytes held it is
        // 7, so a mark whose last byte comes in the new piece is still found.
        request.append(piece, static_cast<size_t>(got));
        if (request.find("\r\n\r\n", from) != std::string::npos)
            return request;
    }
}

CallbackVerdict judge_callback(std::string_view request, std::string_view expected_state,
                               const CallbackPages& pages) {
    if (!base::text::is_valid_utf8(request))
        return not_found();
    auto head = parse_request_head(request, 64);
    if (!head || head->method != "GET")
        return not_found();
    // Only an origin-form target can name the callback; anything else, glued after the host,
    // could read as another authority ("@host/auth/callback").
    if (!head->target.starts_with('/'))
        return not_found();
    std::string address = "http://localhost";
    address += head->target;
    auto url = base::url::Url::parse(address);
    if (!url || url->path() != "/auth/callback")
        return not_found();
    // Checked before the code, so a request with a wrong or absent state cannot settle the
    // sign-in, not even as denied. It gets the stale page and listening goes on.
    auto state = query_value(*url, "state");
    if (!state || *state != expected_state)
        return {BAD_REQUEST, pages.stale, std::nullopt};
    auto code = query_value(*url, "code");
    // With the right state, a missing or empty code settles the sign-in as denied.
    if (!code || code->empty())
        return {OK, pages.cancelled, OAuthLoopbackState{OAuthLoopbackState::Kind::Denied, {}, {}}};
    auto client_id = query_value(*url, "client_id");
    // An empty client_id is treated as absent, so the outcome has one form for "none given".
    if (client_id && client_id->empty())
        client_id.reset();
    return {OK, pages.signed_in,
            OAuthLoopbackState{OAuthLoopbackState::Kind::Code, std::move(*code), std::move(client_id)}};
}

namespace {

CallbackVerdict handle_connection(int connection, std::chrono::steady_clock::time_point deadline,
                                  const PendingListener& listener) {
    // Blocking for the answer's send; the reads wait through poll.
    if (!set_blocking(connection, true))
        return not_found();
    auto request = read_request(connection, deadline);
    // A silent or failed connection still gets a 404, because the caller writes whatever verdict
    // comes back.
    if (!request)
        return not_found();
    return judge_callback(*request, listener.state, listener.pages);
}

} // namespace

base::Result<OAuthLoopbackState> accept_callback_task(PendingListener listener, const ServeOptions& options) {
    using Kind = OAuthLoopbackState::Kind;
    using Clock = std::chrono::steady_clock;
    // `listener` is owned here, so its socket is closed whichever way this returns.
    int socket = listener.socket.get();
    // With a blocking listener, accept4 would wait for a connection and keep the loop from seeing
    // a cancel or the expiry.
    if (!set_blocking(socket, false))
        return std::unexpected(oauth_error(OAuthLoopbackError::Failed));
    const Clock::time_point start = Clock::now();
    auto cancelled = [&] { return listener.cancel->load(); };
    if (cancelled())
        return OAuthLoopbackState{Kind::Cancelled, {}, {}};
    for (;;) {
        // Looked at only here, so a connection taken just before the expiry is still served and
        // can settle the sign-in afterwards.
        if (Clock::now() - start >= options.expiry)
            return OAuthLoopbackState{Kind::Expired, {}, {}};
        base::UniqueFd connection(::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            int err = errno;
            if (err == EINTR)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK && !is_pending_network_error(err))
                return std::unexpected(oauth_error(OAuthLoopbackError::Failed));
            // The pause ends early when a connection arrives, so a browser is answered at once;
            // idle, this still wakes ten times a second to look at the flag and the clock.
            pollfd ready{socket, POLLIN, 0};
            (void)::poll(&ready, 1, IDLE_PAUSE_MS);
            if (cancelled())
                return OAuthLoopbackState{Kind::Cancelled, {}, {}};
            continue;
        }
        const Clock::time_point deadline = Clock::now() + options.receive_timeout;
        // The verdict's page is a view into listener.pages, which stays alive for the whole
        // function.
        CallbackVerdict verdict = handle_connection(connection.get(), deadline, listener);
        write_callback_response(connection.get(), verdict.status, verdict.page);
        connection.reset();
        // Tested before the cancel flag: an outcome reached on this connection wins over a cancel
        // that came in while it was served.
        if (verdict.settled)
            return std::move(*verdict.settled);
        if (cancelled())
            return OAuthLoopbackState{Kind::Cancelled, {}, {}};
    }
}

} // namespace vantle::credentials
