// Downloading and verifying a 100 MB update from a loopback server (download_update: streamed to
// a temporary file, BLAKE2b-hashed as it arrives, minisign signature checked) beside the pair
// `curl -o` then `minisign -V` on the same artifact from the same server, in one run.
// Goal: at most 1.2 times that pair.

#include "base/crypto.hpp"
#include "signing.hpp"
#include "support/subprocess.hpp"
#include "updates/install.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Decimal megabytes, while the chunks below are binary ones of 1048576 bytes.
constexpr size_t SIZE = 100 * 1000 * 1000;
constexpr int ROUNDS = 5;

// Takes a copy, so sorting leaves the caller's samples in round order. It needs at least one
// sample; for five it returns index 2, the middle one.
double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double since_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vantle-bench-update-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    std::string artifact;
    artifact.reserve(SIZE);
    // Whole chunks overshoot the size: 96 of them make 100663296 bytes, and the resize cuts that
    // to 100000000.
    while (artifact.size() < SIZE)
        artifact += base::crypto::random_bytes(1 << 20).value();
    artifact.resize(SIZE);
    test_support::write_file(dir / "artifact.bin", artifact);
    // The minisign command below reads key.pub and artifact.bin.minisig from this same folder.
    test_support::SigningKey key(dir);
    const std::string signature = key.sign(dir / "artifact.bin");

    httplib::Server server;
    // The handlers hold the artifact by reference and run on server threads, so it must stay alive
    // and unchanged until the server has stopped.
    server.Get("/artifact.bin", [&artifact](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(artifact.size(), "application/octet-stream",
                                      [&artifact](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // Sends at most 1 MiB a call; the library asks again
                                          // from the new offset until the full length has gone
                                          // out.
                                          return sink.write(artifact.data() + offset,
                                                            std::min<size_t>(length, 1 << 20));
                                      });
    });
    // Binding before the thread starts makes the port known here, for the URL.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    // Holds the first round back until the server is running, so its start-up is not timed.
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/artifact.bin";

    vantle::updates::Update update;
    update.current_version = "1.0.0";
    update.download_url = url;
    update.signature = signature;
    update.pubkey = key.public_text();
    update.plain_http = base::curl::PlainHttp::LoopbackOnly;
    fs::create_directories(dir / "ours");

    std::vector<double> ours, theirs;
    for (int i = 0; i < ROUNDS; ++i) {
        auto start = Clock::now();
        auto file = vantle::updates::download_update(update, dir / "ours", {});
        ours.push_back(since_ms(start));
        if (!file) {
            std::fprintf(stderr, "download_update failed: %s\n", file.error().message.c_str());
            return 1;
        }
        // Comes after the sample is taken, so releasing the download is not counted.
        file->reset();

        // One sample covers both commands, including the start of two processes.
        start = Clock::now();
        // curl honours these two proxy variables; a proxy in between would spoil a loopback
        // comparison.
        auto fetched = test_support::run(
            {"/usr/bin/curl", "-s", "-o", (dir / "theirs.bin").string(), url},
            {.env = {{"http_proxy", std::nullopt}, {"all_proxy", std::nullopt}}, .timeout_ms = 120000});
        auto verified =
            test_support::run({"/usr/bin/minisign", "-V", "-q", "-p", (dir / "key.pub").string(), "-m",
                               (dir / "theirs.bin").string(), "-x", (dir / "artifact.bin.minisig").string()},
                              {.timeout_ms = 120000});
        theirs.push_back(since_ms(start));
        if (fetched.exit_code != 0 || verified.exit_code != 0) {
            std::fprintf(stderr, "curl or minisign failed: %s %s\n", fetched.err.c_str(),
                         verified.err.c_str());
            return 1;
        }
        fs::remove(dir / "theirs.bin");
    }
    // Stopping makes listen_after_bind return, without which the join would wait forever.
    server.stop();
    serving.join();
    fs::remove_all(dir);

    // 150 ms against 125 ms prints as 1.20. The goal is only printed: a higher ratio still exits
    // with 0.
    const double a = median_ms(ours), b = median_ms(theirs);
    std::printf("download and verify of 100 MB, median of %d: download_update %.1f ms, curl -o + minisign -V "
                "%.1f ms, ratio %.2f (goal at most 1.20)\n",
                ROUNDS, a, b, a / b);
    return 0;
}
