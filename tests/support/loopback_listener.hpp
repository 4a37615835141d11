#pragma once
// TCP listeners on 127.0.0.1 that a test holds: to make a port busy, or to have a port where
// something answers a connect.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

// Listening at `at`, or at a port the system picks when `at` is 0; `ok()` false when the port
// could not be had.
struct LoopbackListener {
    int fd = -1;
    uint16_t port = 0;

    explicit LoopbackListener(uint16_t at = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(at);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 16) != 0) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            return;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (fd >= 0)
            ::close(fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool ok() const { return fd >= 0; }
};

// Two neighbouring ports held by listeners, the one after them free when they were taken.
struct NeighbouringPorts {
    std::optional<LoopbackListener> first, second;

    NeighbouringPorts() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            first.emplace(0);
            if (!first->ok() || first->port > 65000)
                continue;
            second.emplace(static_cast<uint16_t>(first->port + 1));
            if (second->ok() && LoopbackListener(static_cast<uint16_t>(first->port + 2)).ok())
                return;
            second.reset();
        }
    }
    bool held() const { return second && second->ok(); }
};

} // namespace test_support
