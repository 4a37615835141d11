#pragma once
// Which IP addresses are public and which host names name this computer: the rules that keep
// requests made for a page on the internet off the user's own machine and private network.
// Pure decisions, except check_public_host, which asks the system's resolver and so blocks:
// run it on the blocking pool.

#include "base/error.hpp"

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::network::address {

using Ipv4 = std::array<uint8_t, 4>;
using Ipv6 = std::array<uint8_t, 16>;
using IpAddress = std::variant<Ipv4, Ipv6>;

// The text after the refused host name.
inline constexpr std::string_view PRIVATE_HOST_MESSAGE =
    " is on a private network, which a page on the internet cannot reach";

// "<name> is on a private network, which a page on the internet cannot reach"
std::string private_host_message(std::string_view name);

bool is_public_ipv4(const Ipv4& address);
bool is_public_ip(const IpAddress& address);
bool is_localhost_name(std::string_view name);

// An IP literal as a URL host serialises it: a.b.c.d, or an IPv6 address with or without its
// brackets. Nothing for a name.
std::optional<IpAddress> parse_ip_literal(std::string_view host);

// The address of a socket address (IPv4 or IPv6); nothing for other families.
std::optional<IpAddress> from_sockaddr(const sockaddr* address, socklen_t length);

// Whether a connection to this socket address keeps to public addresses.
bool is_public_socket_address(const sockaddr* address, socklen_t length);

// Every address the system's resolver gives for the name (or IP literal, brackets removed), in
// its order, each once; the error is the resolver's text. Blocks: run it on the blocking pool.
base::Result<std::vector<IpAddress>> resolve_host(const std::string& name);

// Looks the name up (port 0) and keeps its public addresses in the resolver's order. The error
// is the resolver's text, or private_host_message(name) when no address was public.
base::Result<std::vector<IpAddress>> check_public_host(const std::string& name);

std::string to_string(const IpAddress& address);

} // namespace vantle::network::address
