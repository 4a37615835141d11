#pragma once
// The request heads the page guard reads from the page views: where a connection wants to go
// and what is sent on for it. Pure text work; the guard (guard.hpp) does the network part.
//
// Two forms are served: "CONNECT host:port" (a tunnel, for https: and wss:) and an absolute-form
// request to an http: or ws: address (plain requests and WebSocket upgrades). Anything else, and a head
// above MAX_HEAD_BYTES, is answered "400 Bad Request".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::network::page::guard {

// The most a head may take, its closing empty line included.
inline constexpr size_t MAX_HEAD_BYTES = 16 * 1024;

inline constexpr std::string_view BAD_REQUEST =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view FORBIDDEN =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view TUNNEL_OPEN = "HTTP/1.1 200 Connection established\r\n\r\n";
// Asked of a client that did not present the guard's credentials.
inline constexpr std::string_view AUTHENTICATION_REQUIRED =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"page guard\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";

struct GuardTarget {
    bool tunnel = false;
    // A name, an IPv4 literal or an IPv6 literal without its brackets.
    std::string host;
    uint16_t port = 0;
    // What goes to the server before the client's further bytes: the head in origin form with
    // the proxy's own fields left out; empty for a tunnel.
    std::string head;
    // The value of the client's Proxy-Authorization field; empty when it sent none. It is never
    // sent on.
    std::string proxy_authorization;
};

// Where the end of a head lies (just past its empty line) in what was read so far; nothing
// while it has not come.
std::optional<size_t> head_length(std::string_view received);

// Reads a whole head (up to and including its empty line); nothing when it does not parse.
std::optional<GuardTarget> parse_request_head(std::string_view head);

// The most a server's response head may take.
inline constexpr size_t MAX_RESPONSE_HEAD_BYTES = 64 * 1024;

// The status code of a whole response head; nothing when its status line does not parse.
std::optional<int> response_status(std::string_view head);

// A final response head as the client gets it: its connection fields replaced by
// "Connection: close", so that the client never sends a second request on a connection that
// was made for the first one's server.
std::string close_after_response(std::string_view head);

} // namespace vantle::network::page::guard
