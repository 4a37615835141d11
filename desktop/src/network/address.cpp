/*
 * Decides whether an IP address is public and turns host names into addresses. A name goes through
 * the system resolver, each answer is copied out of its sockaddr, and those in a listed non-public
 * range are dropped. IPv6 forms that carry an IPv4 address are judged by the IPv4 table. The
 * localhost and literal checks work on the text alone, without a lookup. Nothing here keeps state
 * between calls.
 */
#include "network/address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vantle::network::address {

namespace {

// A block of addresses: those whose first `bits` bits equal the ones of `base`.
struct Range4 {
    Ipv4 base;
    int bits;
};

constexpr Range4 NON_PUBLIC_V4[] = {
    {{0, 0, 0, 0}, 8},      {{10, 0, 0, 0}, 8},    {{100, 64, 0, 0}, 10},   {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12}, {{192, 0, 0, 0}, 24},    {{192, 0, 2, 0}, 24},
    {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15}, {{198, 51, 100, 0}, 24}, {{203, 0, 113, 0}, 24},
    {{224, 0, 0, 0}, 4},    {{240, 0, 0, 0}, 4},
};

template <size_t N>
bool in_prefix(const std::array<uint8_t, N>& address, const std::array<uint8_t, N>& base, int bits) {
    for (int i = 0; i < bits; ++i) {
        int byte = i / 8, bit = 7 - i % 8;
        if (((address[byte] >> bit) & 1) != ((base[byte] >> bit) & 1))
            return false;
    }
    return true;
}

// Takes at most eight segments, with no bounds check; those not given stay zero. {0x2001, 0x0db8}
// becomes the bytes 20 01 0d b8 and twelve zeros.
Ipv6 v6(std::initializer_list<uint16_t> segments) {
    Ipv6 out{};
    size_t i = 0;
    for (uint16_t s : segments) {
        out[i++] = static_cast<uint8_t>(s >> 8);
        out[i++] = static_cast<uint8_t>(s & 0xff);
    }
    return out;
}

struct Range6 {
    Ipv6 base;
    int bits;
};

// Filled at start-up, as v6 is not constexpr, so no other static initialiser may rely on it. Nine
// bits of fe80 cover fe80 to feff, seven bits of fc00 cover fc00 to fdff. Loopback needs no row:
// is_public_ipv6 settles it earlier.
const Range6 NON_PUBLIC_V6[] = {
    {v6({0xff00}), 8},
    {v6({0xfc00}), 7},
    {v6({0xfe80}), 9},
    {v6({0x2001, 0x0db8}), 32},
    {v6({0x0064, 0xff9b, 0x0001}), 48},
};

// `i` runs from 0 to 7; the high byte comes first, so bytes 20 02 give 0x2002.
uint16_t segment(const Ipv6& a, int i) {
    return static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
}

// `first_octet` may be 12 at most, or the read runs past the sixteen bytes.
Ipv4 carried(const Ipv6& a, int first_octet) {
    return {a[first_octet], a[first_octet + 1], a[first_octet + 2], a[first_octet + 3]};
}

bool is_public_ipv6(const Ipv6& a) {
    if (segment(a, 0) == 0x2002)
        return is_public_ipv4(carried(a, 2));
    // The zero test matters: 64:ff9b:1:: has segment 2 equal to 1, so it is not read as a carried
    // address but falls to its row in the table.
    bool s2_to_s5_zero = segment(a, 2) == 0 && segment(a, 3) == 0 && segment(a, 4) == 0 && segment(a, 5) == 0;
    if (segment(a, 0) == 0x0064 && segment(a, 1) == 0xff9b && s2_to_s5_zero)
        return is_public_ipv4(carried(a, 12));
    bool s0_to_s4_zero = segment(a, 0) == 0 && segment(a, 1) == 0 && segment(a, 2) == 0 &&
                         segment(a, 3) == 0 && segment(a, 4) == 0;
    if (s0_to_s4_zero && (segment(a, 5) == 0 || segment(a, 5) == 0xffff))
        return is_public_ipv4(carried(a, 12));
    for (const auto& range : NON_PUBLIC_V6)
        if (in_prefix(a, range.base, range.bits))
            return false;
    return true;
}

} // namespace

std::string private_host_message(std::string_view name) {
    return std::string(name) + std::string(PRIVATE_HOST_MESSAGE);
}

bool is_public_ipv4(const Ipv4& address) {
    return std::none_of(std::begin(NON_PUBLIC_V4), std::end(NON_PUBLIC_V4),
                        [&](const Range4& range) { return in_prefix(address, range.base, range.bits); });
}

bool is_public_ip(const IpAddress& address) {
    if (const auto* a = std::get_if<Ipv4>(&address))
        return is_public_ipv4(*a);
    return is_public_ipv6(std::get<Ipv6>(address));
}

bool is_localhost_name(std::string_view name) {
    // Drops all trailing dots, so "localhost." matches as well; a name made of dots alone ends
    // empty and is no match.
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty())
        return false;
    std::string lower(name);
    // Lowers ASCII letters only, independent of the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower == "localhost" || (lower.size() > 9 && lower.ends_with(".localhost"));
}

// The copy gives inet_pton the terminating null a string_view may lack. Short forms such as
// "127.1" are no literal here and give nothing.
std::optional<IpAddress> parse_ip_literal(std::string_view host) {
    std::string text(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        Ipv4 out;
        // Both sides are in network byte order, so out[0] is the first octet as written.
        std::memcpy(out.data(), &v4, 4);
        return out;
    }
    in6_addr v6addr{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6addr) == 1) {
        Ipv6 out;
        std::memcpy(out.data(), &v6addr, 16);
        return out;
    }
    return std::nullopt;
}

// `address` must not be null. The length is checked per family before the larger struct is read;
// any other family or a short length gives nothing.
std::optional<IpAddress> from_sockaddr(const sockaddr* address, socklen_t length) {
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        Ipv4 out;
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return out;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        Ipv6 out;
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return out;
    }
    return std::nullopt;
}

// An address that cannot be read counts as not public.
bool is_public_socket_address(const sockaddr* address, socklen_t length) {
    auto ip = from_sockaddr(address, length);
    return ip && is_public_ip(*ip);
}

base::Result<std::vector<IpAddress>> resolve_host(const std::string& name) {
    std::string host = name;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), "0", &hints, &found);
    if (rc != 0)
        return base::fail(::gai_strerror(rc));
    std::vector<IpAddress> addresses;
    // Keeps the resolver's order and drops repeats.
    for (addrinfo* a = found; a; a = a->ai_next)
        if (auto ip = from_sockaddr(a->ai_addr, a->ai_addrlen);
            ip && std::find(addresses.begin(), addresses.end(), *ip) == addresses.end())
            addresses.push_back(*ip);
    ::freeaddrinfo(found);
    return addresses;
}

base::Result<std::vector<IpAddress>> check_public_host(const std::string& name) {
    auto addresses = resolve_host(name);
    if (!addresses)
        return addresses;
    std::erase_if(*addresses, [](const IpAddress& ip) { return !is_public_ip(ip); });
    if (addresses->empty())
        return base::fail(private_host_message(name));
    return addresses;
}

std::string to_string(const IpAddress& address) {
    // Sized for the longest IPv6 text with its terminating null, which leaves room for IPv4 too.
    char text[INET6_ADDRSTRLEN] = {};
    if (const auto* a = std::get_if<Ipv4>(&address))
        ::inet_ntop(AF_INET, a->data(), text, sizeof text);
    else
        ::inet_ntop(AF_INET6, std::get<Ipv6>(address).data(), text, sizeof text);
    return text;
}

} // namespace vantle::network::address
