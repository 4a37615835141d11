#pragma once
// Plain TCP on 127.0.0.1 for tests that need bytes no HTTP client sends (a lower-case method,
// bytes that are not UTF-8, a head cut short, a silent peer), or both ends of a connection in
// their own hands. Every receive has a 30 s limit, so a stuck peer fails the test.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace test_support {

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

  private:
    int m_fd;
};

inline sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening socket on 127.0.0.1:port (0: any free port), as another program holding it.
inline Fd hold_port(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback_address(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0)
        return Fd();
    return fd;
}

inline uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port that was free a moment ago; the tests on the real 1455 run in a namespace of their own.
inline uint16_t free_port() {
    Fd held = hold_port(0);
    return held ? port_of(held.get()) : 0;
}

// Connected, or an empty Fd with errno set (ECONNREFUSED once the listener is closed).
inline Fd connect_to(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval limit{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address = loopback_address(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Fd();
    return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Everything the server sends until it closes; nothing when the receive fails before any byte.
inline std::optional<std::string> read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return out.empty() ? std::nullopt : std::optional<std::string>(out);
        if (got == 0)
            return out;
        out.append(buffer, static_cast<size_t>(got));
    }
}

// One connection waiting on a listener from hold_port.
inline Fd accept_from(int listener) {
    Fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    timeval limit{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Up to and including the empty line after a head.
inline std::string read_head(int fd) {
    std::string out;
    char c;
    while (!out.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1)
        out.push_back(c);
    return out;
}

// The status line of an answer, without its line end.
inline std::string status_line(std::string_view answer) {
    return std::string(answer.substr(0, answer.find("\r\n")));
}

enum class AfterSend { KeepOpen, EndSending };

// One connection: sends `request`, optionally ends its sending, reads the whole answer.
inline std::optional<std::string> round_trip(uint16_t port, std::string_view request,
                                             AfterSend after = AfterSend::KeepOpen) {
    Fd fd = connect_to(port);
    if (!fd || !send_all(fd.get(), request))
        return std::nullopt;
    if (after == AfterSend::EndSending)
        ::shutdown(fd.get(), SHUT_WR);
    return read_to_end(fd.get());
}

inline bool refused(uint16_t port) {
    Fd fd = connect_to(port);
    return !fd && errno == ECONNREFUSED;
}

} // namespace test_support
