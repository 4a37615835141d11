// compress_canvas_task on a 64 MB canvas (half JSON-like text, half random bytes) at level 3,
// beside the zstd program's `zstd -3 -c` on the same bytes, in one run. Goal: at most 1.1 times
// the program's wall time.

#include "files/fig.hpp"
#include "support/subprocess.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the canvas from repeating records cut off at the half and then seeded random bytes, so
// every run compresses the same input. main hands it to the library from memory and to zstd as a
// file, alternating the two in each round so that a drift in machine load affects both, and
// compares the medians.
std::string canvas_bytes(size_t size) {
    std::string text;
    text.reserve(size);
    for (size_t i = 0; text.size() < size / 2; ++i)
        text += "{\"guid\":\"" + std::to_string(i % 977) + ":" + std::to_string(i % 31) +
                "\",\"type\":\"FRAME\",\"fill\":[0.25,0.5,0.75,1],\"x\":" + std::to_string(i * 13 % 4096) +
                "},";
    text.resize(size / 2);
    std::mt19937_64 random(7);
    while (text.size() < size) {
        uint64_t word = random();
        text.append(reinterpret_cast<const char*>(&word), std::min<size_t>(8, size - text.size()));
    }
    return text;
}

// Sorts its own copy, so the caller's order is kept. Five times give the third smallest; the list
// must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    const std::string canvas = canvas_bytes(64 * 1024 * 1024);
    fs::path file = fs::temp_directory_path() / "vantle-fig-bench.canvas";
    // The temporary stream closes at the end of the statement, so zstd finds the complete file.
    std::ofstream(file, std::ios::binary) << canvas;

    constexpr int ROUNDS = 5;
    std::vector<double> ours, theirs;
    size_t our_size = 0, their_size = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        auto t0 = Clock::now();
        auto container = vantle::files::fig::compress_canvas_task(
            "", canvas, 3, vantle::files::fig::FigKind::Design, vantle::files::fig::default_version);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // A failed compression shows up as 0 bytes in the printed result.
        our_size = container ? container->size() : 0;

        t0 = Clock::now();
        // env finds zstd through PATH. Starting the processes, reading the file and collecting the
        // output all count towards this time.
        auto run = test_support::run({"/usr/bin/env", "zstd", "-3", "-c", "-q", file.string()},
                                     {.timeout_ms = 120000});
        theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        their_size = run.out.size();
    }
    fs::remove(file);
    double a = median(ours), b = median(theirs);
    std::printf("fig container, 64 MB canvas at level 3 (median of %d):\n", ROUNDS);
    std::printf("  compress_canvas_task  %8.1f ms  (%zu bytes)\n", a, our_size);
    std::printf("  zstd -3 -c            %8.1f ms  (%zu bytes)\n", b, their_size);
    // The ratio is ours over theirs: 110 ms against 100 ms gives 1.10, just within the goal.
    std::printf("  ratio                 %8.2f  (goal: at most 1.10)\n", a / b);
    return 0;
}
