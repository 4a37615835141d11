#pragma once
// Plain blocking TCP on loopback for the page guard's tests: a client that speaks to the guard
// byte by byte, and a listener whose connections the test drives itself.

#include "base/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace guard_test {

// Every read gives up after this long, so a hung exchange fails instead of stalling the test.
inline void limit_reads(int fd, int seconds = 60) {
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

inline base::UniqueFd connect_loopback(uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return base::UniqueFd(-1);
    limit_reads(fd.get());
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

// Everything until the other side closes (or a read fails).
inline std::string read_to_end(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(got));
    }
}

// Up to and including the empty line after the head.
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

// A listening socket on 127.0.0.1 at a port the system picks.
class Listener {
  public:
    Listener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(m_fd.get(), 16);
        socklen_t length = sizeof at;
        ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
    }
    uint16_t port() const { return m_port; }
    base::UniqueFd accept() {
        base::UniqueFd fd(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        limit_reads(fd.get());
        return fd;
    }

  private:
    base::UniqueFd m_fd;
    uint16_t m_port = 0;
};

} // namespace guard_test
