// Benchmark: parse the same 100,000 URLs with base::url and with Node's URL in one run, and
// report nanoseconds per URL for both. Each parse also serialises href, as callers do. Node
// times its own loop (corpus.js bench), so process start-up is not counted against it.
//
//   bench_url [count]   (the URLs come from tests/base/url/corpus.js)

#include "base/url.hpp"
#include "support/subprocess.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    std::string count = argc > 1 ? argv[1] : "100000";
    auto node = test_support::run(
        {"/usr/bin/env", "node", VANTLE_SOURCE_DIR "/tests/base/url/corpus.js", "bench", count},
        {.timeout_ms = 300000});
    if (node.exit_code != 0) {
        std::fprintf(stderr, "node failed: %s\n", node.err.c_str());
        return 1;
    }
    auto newline = node.out.find('\n');
    auto urls = nlohmann::json::parse(node.out.substr(0, newline)).get<std::vector<std::string>>();
    double node_ns = nlohmann::json::parse(node.out.substr(newline + 1))["node_ns_per_url"].get<double>();

    size_t sink = 0;
    auto round = [&] {
        auto start = std::chrono::steady_clock::now();
        for (const auto& text : urls) {
            auto url = base::url::Url::parse(text);
            sink += url ? url->href().size() : 1;
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    };
    round();
    double best = 1e300;
    for (int i = 0; i < 5; ++i)
        best = std::min(best, round());
    double ours_ns = best / static_cast<double>(urls.size());
    std::printf("urls: %zu\nbase::url: %.1f ns/URL\nnode URL:  %.1f ns/URL\nratio:     %.2f\n(sink %zu)\n",
                urls.size(), ours_ns, node_ns, ours_ns / node_ns, sink);
    return 0;
}
