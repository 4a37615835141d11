/*
 * Probes IPv4 loopback ports by really binding and listening, through listen_at for both public
 * functions. The socket closes when its UniqueFd leaves scope, so nothing is reserved for the
 * caller.
 */
#include "base/loopback.hpp"

#include "base/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace base::loopback {

namespace {

// A listening socket on 127.0.0.1:`port`, invalid when it could not be had.
UniqueFd listen_at(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 1) != 0)
        return UniqueFd();
    return fd;
}

} // namespace

bool port_free(uint16_t port) {
    return static_cast<bool>(listen_at(port));
}

std::optional<uint16_t> system_port() {
    UniqueFd fd = listen_at(0);
    if (!fd)
        return std::nullopt;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // A bind to port 0 leaves the choice to the system, so the number has to be read back while
    // the socket is open.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    // Network byte order: 8080 (0x1F90) would read as 36895 (0x901F) on a little-endian machine
    // without the swap.
    return ntohs(address.sin_port);
}

} // namespace base::loopback
