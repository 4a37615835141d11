// 256 MB from a loopback server through the proxied request's core into a channel that only
// counts, beside `curl -s -o /dev/null` on the same address in the same run. Goal: at most 1.2
// times curl's wall time.
#include "base/process.hpp"
#include "network/http/proxy.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace vantle::network;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t TOTAL = 256u << 20;

// Receives the channel's messages, keeps only their total size and notes the end. The counters are
// atomic so that `main` can poll them while messages arrive on another thread.
class Counting : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t, shell::CommandReply) override {}
    void channel_send(uint32_t, shell::ChannelMessage message) override {
        // Text messages are left out, so the total can be compared exactly with the body size.
        if (message.is_bytes)
            bytes += message.body.size();
    }
    void channel_end(uint32_t) override { ended = true; }
    std::atomic<size_t> bytes = 0;
    std::atomic<bool> ended = false;

  private:
    std::string m_label = "main";
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    static const std::string block(1 << 20, 'z');
    httplib::Server server;
    server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
        // The body is produced piece by piece from one 1 MiB block, so the server never holds 256
        // MiB.
        response.set_content_provider(TOTAL, "application/octet-stream",
                                      [](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // Limits the piece to what is left of the block. At
                                          // offset 1,500,000 the position in the block is 451,424,
                                          // so at most 597,152 bytes go out before it wraps to the
                                          // start.
                                          size_t n = std::min(length, block.size() - offset % block.size());
                                          return sink.write(block.data() + offset % block.size(), n);
                                      });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";

    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        // A fresh table and counter per round make the count start at 0 and `ended` at false.
        ProxyHttpRequests table;
        auto counter = std::make_shared<Counting>();
        auto start = Clock::now();
        auto head = http::run_proxy_request(table, {.id = "bench", .url = url}, shell::Channel(counter, 1));
        // The head alone doesn't finish the measurement; the clock runs until the channel ends.
        // Polling every 200 us adds only a tiny delay to a transfer this size.
        while (!counter->ended)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        double took = seconds_since(start);
        // Demands the exact byte count, so lost and duplicated data both fail the run.
        if (!head || counter->bytes != TOTAL) {
            std::fprintf(stderr, "the proxied download failed (%zu bytes)\n", counter->bytes.load());
            return 1;
        }
        ours = std::min(ours, took);

        base::process::SpawnOptions options;
        options.program = "/usr/bin/curl";
        options.argv = {"curl", "-s", "-o", "/dev/null", url};
        // curl's time includes starting its process, while the proxied side runs inside this one.
        start = Clock::now();
        auto done = base::process::run_collect(options, std::chrono::minutes(2), 4096);
        took = seconds_since(start);
        if (!done || !done->status.success()) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        theirs = std::min(theirs, took);
    }
    std::printf(
        "bench_proxy: 256 MB  proxied %.3f s  curl %.3f s  ratio %.2f (goal <= 1.20; before the transfer "
        "loop: 0.64, 1.35, 1.95)\n",
        ours, theirs, ours / theirs);
    // Stopping comes first because the serving thread stays in `listen_after_bind` until then.
    server.stop();
    serving.join();
    return 0;
}
