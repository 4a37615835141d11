// 1 GiB from a loopback server through the proxied request's core, twice:
//  - to a page that takes its time (4 MB every 10 ms): our peak resident memory above idle
//    beside curl's whole peak resident memory for the same URL. Goal: under 100 MB.
//  - to a page that takes everything at once: our wall time beside `curl -s -o /dev/null` on the
//    same URL in the same run. Goal: the ratio within 1.3 times the ratio before the body was
//    paused for the page.
#include "network/http/proxy.hpp"
#include "support/receipt_page.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

using namespace vantle::network;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr size_t TOTAL = size_t(1) << 30;
constexpr size_t TAKE_BYTES = 4u << 20;
constexpr auto TAKE_EVERY = std::chrono::milliseconds(10);

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
size_t status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":"))
            return std::stoul(line.substr(field.size() + 1));
    return 0;
}

// Takes every message as it comes (its receipt goes when the send returns).
class Eager : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t, shell::CommandReply) override {}
    void channel_send(uint32_t, shell::ChannelMessage message) override {
        if (message.is_bytes)
            bytes += message.body.size();
    }
    void channel_end(uint32_t) override { ended = true; }
    std::atomic<size_t> bytes = 0;
    std::atomic<bool> ended = false;

  private:
    std::string m_label = "main";
};

// Keeps each message and its receipt until `take` hands them on, a few MB at a time, as a busy
// page would.
class SlowPage : public test_support::ReceiptPage {
  public:
    void channel_send_counted(uint32_t, shell::ChannelMessage message, shell::SendReceipt taken) override {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({std::move(message), std::move(taken)});
    }
    void channel_end(uint32_t) override { ended = true; }
    // Hands on up to `budget` bytes of what waits; true while something still waits.
    bool take(size_t budget) {
        std::deque<Held> taken;
        std::lock_guard lock(m_mutex);
        size_t bytes_taken = 0;
        while (!m_queue.empty() && bytes_taken < budget) {
            bytes_taken += m_queue.front().message.body.size();
            if (m_queue.front().message.is_bytes)
                bytes += m_queue.front().message.body.size();
            taken.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        return !m_queue.empty();
    }
    std::atomic<size_t> bytes = 0;
    std::atomic<bool> ended = false;

  private:
    struct Held {
        shell::ChannelMessage message;
        shell::SendReceipt receipt;
    };
    std::mutex m_mutex;
    std::deque<Held> m_queue;
};

struct CurlRun {
    double seconds = 0;
    long peak_kb = 0;
    bool ok = false;
};

// VmHWM of a running process in kB, read from its /proc entry; 0 when gone.
long process_peak_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}

// curl's peak is read from its /proc entry while it runs (the last reading before it exits):
// its rusage would also count this process, whose memory a spawned child shares until exec.
CurlRun run_curl(const std::string& url) {
    const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
    auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/usr/bin/curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return {};
    long peak_kb = 0;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return {};
        if (info.si_pid == pid)
            break;
        peak_kb = std::max(peak_kb, process_peak_kb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double took = seconds_since(start);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return {};
    return {took, peak_kb, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

} // namespace

int main() {
    static const std::string block(1 << 20, 'z');
    httplib::Server server;
    server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(TOTAL, "application/octet-stream",
                                      [](size_t offset, size_t length, httplib::DataSink& sink) {
                                          size_t n = std::min(length, block.size() - offset % block.size());
                                          return sink.write(block.data() + offset % block.size(), n);
                                      });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";
    int status = 0;

    // A warm-up transfer, so that idle includes what any first transfer sets up once.
    {
        ProxyHttpRequests table;
        auto page = std::make_shared<Eager>();
        auto head = http::run_proxy_request(table, {.id = "warm", .url = url}, shell::Channel(page, 1));
        while (!page->ended)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // The page that takes its time.
    {
        ProxyHttpRequests table;
        auto page = std::make_shared<SlowPage>();
        { std::ofstream("/proc/self/clear_refs") << "5"; } // VmHWM starts again from VmRSS
        const size_t idle_kb = status_kb("VmRSS");
        auto start = Clock::now();
        auto head = http::run_proxy_request(table, {.id = "slow", .url = url}, shell::Channel(page, 2));
        while (page->take(TAKE_BYTES) || !page->ended)
            std::this_thread::sleep_for(TAKE_EVERY);
        page->take(SIZE_MAX);
        const double took = seconds_since(start);
        const size_t peak_kb = status_kb("VmHWM");
        CurlRun curl = run_curl(url);
        if (!head || page->bytes != TOTAL || !curl.ok) {
            std::fprintf(stderr, "bench_proxy_room: the slow download failed (%zu bytes)\n",
                         page->bytes.load());
            status = 1;
        } else {
            std::printf(
                "bench_proxy_room: 1 GiB to a page taking 4 MB every 10 ms (%.1f s): peak memory above "
                "idle %.1f MB (goal < 100 MB); curl's whole peak %.1f MB (sampled)\n",
                took, (peak_kb > idle_kb ? peak_kb - idle_kb : 0) / 1024.0, curl.peak_kb / 1024.0);
        }
    }

    // The page that takes everything at once.
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 5 && status == 0; ++round) {
        ProxyHttpRequests table;
        auto page = std::make_shared<Eager>();
        auto start = Clock::now();
        auto head = http::run_proxy_request(table, {.id = "eager", .url = url}, shell::Channel(page, 3));
        while (!page->ended)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double took = seconds_since(start);
        CurlRun curl = run_curl(url);
        if (!head || page->bytes != TOTAL || !curl.ok) {
            std::fprintf(stderr, "bench_proxy_room: the download failed (%zu bytes)\n", page->bytes.load());
            status = 1;
            break;
        }
        ours = std::min(ours, took);
        theirs = std::min(theirs, curl.seconds);
    }
    if (status == 0)
        std::printf(
            "bench_proxy_room: 1 GiB to a page taking everything: proxied %.3f s  curl %.3f s  ratio %.2f "
            "(best of 5; goal <= 1.3 x the ratio before the pause for the page)\n",
            ours, theirs, ours / theirs);
    server.stop();
    serving.join();
    return status;
}
