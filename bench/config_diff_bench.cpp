// The configuration preview's diff of a 1 MiB file whose changed middle is the largest that is
// still aligned (1,999 × 1,999 lines), beside GNU `diff -u` on the same two texts as a whole
// process, in the same run, medians of 15. Goal: within 150 ms.

#include "agents/connect/diff.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

using Clock = std::chrono::steady_clock;
namespace connect = vantle::agents::connect;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Equal head and tail around a middle whose every other line differs.
std::string config(std::string_view side) {
    std::string text;
    for (int i = 0; i < 3200; ++i)
        text += fmt::format("head_{:05} = \"{:0>120}\"\n", i, i);
    for (int i = 0; i < 1999; ++i)
        text += i % 2 == 0 ? fmt::format("middle_{:05} = \"{}-{:0>80}\"\n", i, side, i)
                           : fmt::format("middle_{:05} = \"{:0>84}\"\n", i, i);
    for (int i = 0; i < 3200; ++i)
        text += fmt::format("tail_{:05} = \"{:0>120}\"\n", i, i);
    return text;
}

} // namespace

int main() {
    constexpr int ROUNDS = 15;
    auto current = config("old"), next = config("new");
    test_support::TempDir dir("vantle-bench");
    auto a = dir.path / "a.toml", b = dir.path / "b.toml";
    std::ofstream(a, std::ios::binary) << current;
    std::ofstream(b, std::ios::binary) << next;

    std::vector<double> ours, theirs;
    size_t lines = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        auto t0 = Clock::now();
        auto result = connect::diff::line_diff(connect::ConfigFormat::Toml, std::string_view(current), next);
        auto text = connect::diff::to_json(result->diff).dump();
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        lines = result->diff.diff.size();

        t0 = Clock::now();
        test_support::run({"/usr/bin/diff", "-u", a.string(), b.string()}, {.timeout_ms = 120000});
        theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("configuration preview diff, %.2f MiB, middle 1999 x 1999 lines, median of %d:\n",
                static_cast<double>(current.size()) / (1 << 20), ROUNDS);
    std::printf("  line_diff (masking, alignment, JSON)   %8.1f ms  (%zu lines shown; goal: within 150 ms)\n",
                median(ours), lines);
    std::printf("  diff -u, whole process                 %8.1f ms\n", median(theirs));
    return 0;
}
