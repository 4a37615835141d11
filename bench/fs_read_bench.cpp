// Benchmark: a 100 MB file read with the file-system plugin's read_file from a page of the probe
// build through the command channel, beside fetch() of the same file from a loopback HTTP server
// in the same run. Goal: read_file at most 1.5 times the fetch.
//
//   bench_fs_read

#include "bench_support.hpp"
#include "support/subprocess.hpp"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int, char** argv) {
    // The probe needs a display: without one, run again inside the test environment.
    bench::ensure_display(argv[0], "bench_fs_read");
    char pattern[] = "/tmp/vantle-bench-fs.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    const fs::path folder = home / "data/com.meadowfern.glassriver/cache/bench";
    fs::create_directories(folder);
    const std::string data = bench::random_bytes(100u * 1024 * 1024);
    std::ofstream(folder / "big.bin", std::ios::binary) << data;

    httplib::Server server;
    server.Get("/big.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Access-Control-Allow-Origin", "*");
        response.set_content(data, "application/octet-stream");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::ofstream(folder / "url") << "http://127.0.0.1:" << port << "/big.bin";

    test_support::RunOptions options;
    options.timeout_ms = 300000;
    options.env = {{"HOME", home.string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"KORVELAN_HOST_PROCESSES", "off"},
                   {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/bench/fs_pages"}};
    auto result = test_support::run({std::string(VANTLE_BIN_DIR) + "/vantle-probe"}, options);
    server.stop();
    serving.join();
    fs::remove_all(home);

    std::smatch read, fetched;
    if (!std::regex_search(result.out, read, std::regex(R"(PROBE read_file_ms ok (\S+))")) ||
        !std::regex_search(result.out, fetched, std::regex(R"(PROBE fetch_ms ok (\S+))"))) {
        std::fprintf(stderr, "bench_fs_read: no figures\n%s%s", result.out.c_str(), result.err.c_str());
        return 1;
    }
    const double r = std::stod(read[1]), f = std::stod(fetched[1]);
    std::printf("100 MB, median of 5: read_file %.1f ms, fetch %.1f ms, ratio %.2f (goal <= 1.5)\n", r, f,
                r / f);
    return 0;
}
