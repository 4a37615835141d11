// 50 MB from a loopback server through the page guard beside the same download straight from
// the server, in the same run, with the same reader. Goal: at most 1.2 times the direct time.
#include "bench_support.hpp"
#include "network/page/guard.hpp"
#include "network/page/renders.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace vantle::network::page;
using Clock = std::chrono::steady_clock;

namespace {

// 50 MiB, that is 52,428,800 bytes.
constexpr size_t TOTAL = 50u << 20;

// Sends the request to `port` and reads until the server closes; the bytes read, or 0.
size_t download(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect or send leaves this at 0, which `main` then reports as a download that fell
    // short.
    size_t total = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        // Static to keep 64 KiB off the stack; this is fine because `main` runs one download at a
        // time.
        static char buffer[1 << 16];
        // Stops at the server's close (0) or at an error (-1). The response head is counted too,
        // so a complete download exceeds `TOTAL`, and callers test for less than `TOTAL` instead
        // of equality.
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            total += static_cast<size_t>(got);
    }
    ::close(fd);
    return total;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    // Static, so the handler can use it without a capture. It is filled before any timing starts.
    static const std::string body = bench::random_bytes(TOTAL);
    httplib::Server server;
    server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    // Binding happens before the thread starts, so the port is known here without waiting for the
    // server.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    // Declared before the guard, which runs on threads taken from it, so it is destroyed after the
    // guard.
    PageRenders renders(base::runtime::Runtime::global());
    auto guard = guard::PageGuard::start(renders.guard_threads(), [] { return true; });
    if (!guard) {
        std::fprintf(stderr, "bench_page_guard: the guard did not start: %s\n",
                     guard.error().message.c_str());
        return 1;
    }
    const std::string where = "127.0.0.1:" + std::to_string(port);
    // `Connection: close` makes the server hang up after the body; on a kept-alive connection the
    // reader would sit waiting for more.
    const std::string direct_request =
        "GET /big HTTP/1.1\r\nHost: " + where + "\r\nConnection: close\r\n\r\n";
    // A proxy needs the full URL in the request line to know where to connect, and the guard's own
    // credentials go in `Proxy-Authorization`.
    const std::string proxied_request = "GET http://" + where + "/big HTTP/1.1\r\nHost: " + where +
                                        "\r\nProxy-Authorization: " + (*guard)->proxy_authorization() +
                                        "\r\n\r\n";

    // Larger than any real run, so the first round always replaces them. The minimum of five
    // rounds filters out rounds slowed by other load.
    double proxied = 1e9, direct = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        size_t got = download((*guard)->port(), proxied_request);
        double took = seconds_since(start);
        // A cut-off transfer would look fast, so it ends the benchmark instead of entering the
        // minimum.
        if (got < TOTAL) {
            std::fprintf(stderr, "bench_page_guard: the download through the guard fell short (%zu bytes)\n",
                         got);
            return 1;
        }
        proxied = std::min(proxied, took);
        // The direct download follows in the same round, so both sides meet similar machine
        // conditions.
        start = Clock::now();
        got = download(static_cast<uint16_t>(port), direct_request);
        took = seconds_since(start);
        if (got < TOTAL) {
            std::fprintf(stderr, "bench_page_guard: the direct download fell short (%zu bytes)\n", got);
            return 1;
        }
        direct = std::min(direct, took);
    }
    std::printf(
        "bench_page_guard: 50 MB  through the guard %.3f s  direct %.3f s  ratio %.2f (goal <= 1.20)\n",
        proxied, direct, proxied / direct);
    // `listen_after_bind` returns only once the server is stopped, so joining first would hang.
    server.stop();
    serving.join();
    return 0;
}
