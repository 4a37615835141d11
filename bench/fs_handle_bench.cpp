// Benchmark: a 100 MB file read from a page of the probe build through the file-system plugin's
// open and read in 1 MB pieces, beside one read_file of the same file in the same run (both
// through the command channel). Goal: the handle reads at most 1.5 times the read_file.
//
//   bench_fs_handle

#include "bench_support.hpp"
#include "support/subprocess.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int, char** argv) {
    // The probe needs a display: without one, run again inside the test environment.
    bench::ensure_display(argv[0], "bench_fs_handle");
    char pattern[] = "/tmp/vantle-bench-fs-handle.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    const fs::path folder = home / "data/com.meadowfern.glassriver/cache/bench";
    fs::create_directories(folder);
    std::ofstream(folder / "big.bin", std::ios::binary) << bench::random_bytes(100u * 1024 * 1024);

    test_support::RunOptions options;
    options.timeout_ms = 300000;
    options.env = {{"HOME", home.string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"KORVELAN_HOST_PROCESSES", "off"},
                   {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/bench/fs_handle_pages"}};
    auto result = test_support::run({std::string(VANTLE_BIN_DIR) + "/vantle-probe"}, options);
    fs::remove_all(home);

    std::smatch handle, whole;
    if (!std::regex_search(result.out, handle, std::regex(R"(PROBE handle_ms ok (\S+))")) ||
        !std::regex_search(result.out, whole, std::regex(R"(PROBE read_file_ms ok (\S+))"))) {
        std::fprintf(stderr, "bench_fs_handle: no figures\n%s%s", result.out.c_str(), result.err.c_str());
        return 1;
    }
    const double h = std::stod(handle[1]), w = std::stod(whole[1]);
    std::printf("100 MB, median of 5: open+read in 1 MB pieces %.1f ms, read_file %.1f ms, ratio %.2f "
                "(goal <= 1.5)\n",
                h, w, h / w);
    return 0;
}
