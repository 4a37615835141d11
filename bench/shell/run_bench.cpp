// bench_shell: starts the bare program and the application alternately and compares the time
// from process start to the first page script, then runs the application's channel benchmark.
#include "../bench_support.hpp"
#include "support/subprocess.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// A home whose login shell takes 150 ms in its start-up files, as a user's with a version
// manager or two does; the application starts that shell and must not wait for it.
struct SlowShellHome {
    std::string path;
    SlowShellHome() {
        char pattern[] = "/tmp/bench-shell-home-XXXXXX";
        path = ::mkdtemp(pattern);
        write(path + "/.bash_profile", ". \"$HOME/.bashrc\"\n");
        write(path + "/.bashrc", "sleep 0.15\n");
    }
    ~SlowShellHome() { std::filesystem::remove_all(path); }
    static void write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }
};

double first_script_ms(const std::string& program, const std::string& mode,
                       const SlowShellHome* home = nullptr) {
    test_support::RunOptions options;
    if (home) {
        options.env["HOME"] = home->path;
        options.env["SHELL"] = "/bin/bash";
        options.env["KORVELAN_HOST_PROCESSES"] = "on";
    }
    options.env["BENCH_T0"] = std::to_string(now_ns());
    options.env["BENCH_MODE"] = mode;
    options.timeout_ms = 60000;
    auto result = test_support::run({program}, options);
    std::smatch m;
    if (std::regex_search(result.out, m, std::regex(R"(first_script_ms ([0-9.]+))")))
        return std::stod(m[1]);
    std::fprintf(stderr, "%s gave no figure: %s\n", program.c_str(), result.err.c_str());
    return -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // The programs need a display: without one, run again inside the test environment.
    bench::ensure_display(argv[0], "bench_shell");
    std::string dir = VANTLE_BIN_DIR;
    const int runs = 7;
    std::vector<double> bare, app;
    SlowShellHome home;
    first_script_ms(dir + "/shell_bench_bare", "startup"); // warm the disk cache
    first_script_ms(dir + "/shell_bench_app", "startup", &home);
    for (int i = 0; i < runs; ++i) {
        bare.push_back(first_script_ms(dir + "/shell_bench_bare", "startup"));
        app.push_back(first_script_ms(dir + "/shell_bench_app", "startup", &home));
    }
    double b = median(bare), a = median(app);
    std::printf("start to first page script, median of %d (a login shell taking 150 ms): bare %.1f ms, "
                "application %.1f ms, ratio %.2f (goal <= 1.2)\n",
                runs, b, a, a / b);
    std::printf("  each run, application / bare:");
    for (int i = 0; i < runs; ++i)
        std::printf(" %.2f", app[i] / bare[i]);
    std::printf("\n");

    {
        test_support::RunOptions options;
        options.env["BENCH_MODE"] = "bytes";
        options.timeout_ms = 120000;
        auto bare_bytes = test_support::run({dir + "/shell_bench_bare"}, options);
        std::smatch m;
        if (std::regex_search(bare_bytes.out, m, std::regex(R"(bytes_10mb_round_trip_median_ms (\S+))")))
            std::printf("bare program, 10 MB echo through its scheme, median of 7: %s ms\n",
                        m[1].str().c_str());
    }

    test_support::RunOptions options;
    options.env["BENCH_T0"] = std::to_string(now_ns());
    options.env["BENCH_MODE"] = "full";
    options.timeout_ms = 300000;
    auto result = test_support::run({dir + "/shell_bench_app"}, options);
    std::regex line(R"(PROBE (\S+) (\S+) (.*))");
    for (std::sregex_iterator it(result.out.begin(), result.out.end(), line), end; it != end; ++it)
        std::printf("%s: %s\n", (*it)[1].str().c_str(), (*it)[3].str().c_str());
    std::printf(
        "goals: round trip median < 1 ms; 10 MB round trip < 100 ms; >= 20000 channel sends per second\n");
    return result.exit_code == 0 ? 0 : 1;
}
