// font_files' work on the installed fonts (the first call of a process, the catalogue's creation
// included, timed inside a fresh process) beside `fc-list --format '%{file}\n'` as a whole
// process, in the same run, medians of 20. Goal: a ratio of at most 1.0 against fc-list.

#include "fonts/catalog.hpp"
#include "support/subprocess.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double time_ms(const std::vector<std::string>& argv, const std::string& input) {
    auto t0 = Clock::now();
    auto run = test_support::run(argv, {.input = input, .timeout_ms = 120000});
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (run.exit_code != 0)
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), run.err.c_str());
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
        auto t0 = Clock::now();
        vantle::fonts::Catalog catalog;
        std::string text = vantle::fonts::font_files_json(vantle::fonts::all_files_task(catalog));
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("%f %zu\n", ms, text.size());
        return 0;
    }
    constexpr int ROUNDS = 20;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> theirs{"/usr/bin/env", "fc-list", "--format", "%{file}\n"};
    std::vector<double> a, b;
    for (int i = 0; i < ROUNDS; ++i) {
        auto once = test_support::run({self, "--once"}, {.timeout_ms = 120000});
        a.push_back(std::atof(once.out.c_str()));
        b.push_back(time_ms(theirs, ""));
    }
    double x = median(a), y = median(b);
    std::printf("font listing, whole process, median of %d:\n", ROUNDS);
    std::printf("  font_files (first call)   %8.1f ms\n", x);
    std::printf("  fc-list --format file     %8.1f ms\n", y);
    std::printf("  ratio                     %8.2f  (goal: at most 1.0)\n", x / y);
    return 0;
}
