// Benchmark: 1,000 stale callbacks, one connection each, answered through one OAuth wait, beside
// the same client against a minimal blocking responder on 127.0.0.1 in the same run; then the
// processor time an idle wait costs.
//
//   bench_oauth [callbacks]

#include "credentials/oauth_callback.hpp"
#include "credentials/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace vantle::credentials;
using Clock = std::chrono::steady_clock;

namespace {

// Both responders answer with the same stale page, which lets `main` compare their byte totals at
// the end.
const CallbackPages PAGES{"Signed in.", "Sign-in cancelled.", "This sign-in link is old. Start again."};
// The state here is "old" while `main` listens for "state", so each callback counts as stale and
// the wait goes on to serve the next one.
const std::string REQUEST = "GET /auth/callback?state=old&code=c HTTP/1.1\r\nHost: 127.0.0.1:1455\r\n"
                            "User-Agent: bench\r\nAccept: */*\r\n\r\n";

// Takes the port in host byte order; port and address are converted to network order here.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Asks the kernel which port the socket really has, which is the only way to learn it after
// binding to port 0.
uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Port 0 lets the kernel choose a free port. A failed bind or listen gives back an empty
// descriptor instead of an error.
base::UniqueFd listener_on(uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 128))
        return {};
    return fd;
}

// The browser's side: one connection per request, the whole answer read. False on a failure.
bool one_callback(uint16_t port, size_t& answer_bytes) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    if (::send(fd.get(), REQUEST.data(), REQUEST.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(REQUEST.size()))
        return false;
    char buffer[4096];
    // The answer's length is never parsed: a zero from `recv`, meaning the server closed, marks
    // its end. A server that kept the connection open would therefore block this loop.
    for (;;) {
        ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        // The count is added to and not reset, so one variable collects the total over all
        // callbacks of a run.
        answer_bytes += static_cast<size_t>(got);
    }
}

// Callbacks go strictly one after another, so the time is the sum of full round trips. The first
// failure ends the run with -1, a value no real duration can have, which `main` tests before
// printing.
double run_client(uint16_t port, int callbacks, size_t& answer_bytes) {
    auto start = Clock::now();
    for (int i = 0; i < callbacks; ++i)
        if (!one_callback(port, answer_bytes)) {
            std::fprintf(stderr, "callback %d failed\n", i);
            return -1;
        }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The least a blocking loopback responder can do: accept, read the head, send, close.
void minimal_responder(int listener, int callbacks) {
    // The answer is built once before the first connection, so formatting it doesn't count against
    // each callback.
    const std::string answer = callback_answer("400 Bad Request", PAGES.stale);
    for (int i = 0; i < callbacks; ++i) {
        // Serves exactly `callbacks` connections and then returns, which is what lets `main` join
        // the thread after its client run.
        base::UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        std::string head;
        char piece[1024];
        // The head may arrive in several pieces. Searching the collected text, not just the newest
        // piece, also finds a blank line that was split between two reads.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(connection.get(), piece, sizeof piece, 0);
            if (got <= 0)
                break;
            head.append(piece, static_cast<size_t>(got));
        }
        ::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
}

// Counts processor time of all threads in the process, so work done on the waiting thread shows up
// although another thread reads the clock. Sleeping adds nothing.
double cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    int callbacks = argc > 1 ? std::atoi(argv[1]) : 1000;

    // The minimal responder.
    base::UniqueFd plain = listener_on(0);
    // The socket is already listening here, so a client that connects before the responder thread
    // reaches `accept4` just waits in the backlog.
    uint16_t plain_port = port_of(plain.get());
    std::thread responder(minimal_responder, plain.get(), callbacks);
    size_t plain_bytes = 0;
    double plain_ms = run_client(plain_port, callbacks, plain_bytes);
    responder.join();

    // The same client against one wait.
    uint16_t port = port_of(listener_on(0).get());
    LoopbackOptions options;
    options.port = port;
    ChatGPTOAuthLoopback loopback(options);
    // Listening comes before both the waiting thread and the client, so the port accepts
    // connections from the first callback on.
    if (!loopback.listen("state", PAGES)) {
        std::fprintf(stderr, "listen failed\n");
        return 1;
    }
    // The wait blocks, so it gets its own thread while this one plays the browser.
    auto wait = std::async(std::launch::async, [&] { return loopback.wait(); });
    size_t oauth_bytes = 0;
    double oauth_ms = run_client(port, callbacks, oauth_bytes);

    // Idle: the wait alone for a few seconds, this thread asleep.
    constexpr double idle_seconds = 5;
    // The responder thread is joined and this thread sleeps, so what the process clock gains is
    // essentially the cost of the idle wait.
    double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    double idle_cpu = cpu_seconds() - cpu_before;
    // Uses the same state string as `listen`. It has to come before `wait.get()`, which blocks
    // until the wait returns.
    loopback.cancel("state");
    auto outcome = wait.get();

    // Unequal byte totals would mean the two sides did not send the same amount of work, so the
    // ratio is not printed then.
    if (plain_ms < 0 || oauth_ms < 0 || !outcome || plain_bytes != oauth_bytes)
        return 1;
    std::printf("callbacks:           %d (one connection each, %zu answer bytes each)\n", callbacks,
                oauth_bytes / static_cast<size_t>(callbacks));
    // Milliseconds times 1000 over the count gives microseconds each: 50 ms for 1000 callbacks is
    // 50 us.
    std::printf("minimal responder:   %.1f ms (%.1f us per callback)\n", plain_ms,
                plain_ms * 1000 / callbacks);
    std::printf("oauth wait:          %.1f ms (%.1f us per callback)\n", oauth_ms,
                oauth_ms * 1000 / callbacks);
    std::printf("ratio:               %.2f (goal: at most 1.2)\n", oauth_ms / plain_ms);
    // For example, 0.05 s of processor time over the 5 s sleep prints as 1%.
    std::printf("idle wait:           %.3f%% of one core over %.0f s (goal: under 1%%)\n",
                idle_cpu / idle_seconds * 100, idle_seconds);
    return 0;
}
