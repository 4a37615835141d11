// Recursive remove through the command harness (the configured scopes, in the cache folder that
// needs no grant) beside `rm -rf` on the same trees, in the same run:
//   - 150,000 files in 300 folders; goal: within 3x of rm -rf;
//   - folder chains 2,000 and 8,000 deep; goal: time growing in proportion to the depth.
// The harness figures include starting the program, printed on its own for reference. Written
// data is flushed before each timed removal, so that neither pays for the other's writing.

#include "support/invoke.hpp"
#include "support/subprocess.hpp"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* app_id = "com.meadowfern.glassriver";

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The processor time (user and system) of the children waited for so far.
double children_cpu() {
    struct rusage usage;
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall-clock and processor seconds of one timed run. On a machine whose disk is busy with other
// work the wall-clock time mostly measures waiting; the processor time is the steadier figure.
struct Took {
    double wall = 0, cpu = 0;
};

template <class F> Took timed(F&& run) {
    ::sync();
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    run();
    return {seconds_since(t0), children_cpu() - cpu0};
}

void make_files(const fs::path& top, int folders, int per_folder) {
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = top / ("d" + std::to_string(f));
        fs::create_directories(folder);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < per_folder; ++i) {
            const std::string name = "file-" + std::to_string(i) + ".txt";
            const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            (void)!::write(fd, "x", 1);
            ::close(fd);
        }
        ::close(dir);
    }
}

void make_chain(const fs::path& top, int depth) {
    fs::create_directories(top);
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth; ++i) {
        (void)::mkdirat(folder, "d", 0700);
        const int child = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = child;
    }
    ::close(folder);
}

struct Harness {
    fs::path home;

    // One run of the harness removing `path`; the answer must be ok.
    Took remove(const fs::path& path) {
        const Json call{{"cmd", "plugin:fs|remove"},
                        {"args", {{"path", path.string()}, {"options", {{"recursive", true}}}}}};
        return timed([&] {
            auto result = test_support::run_harness(
                call.dump() + "\n",
                {.args = {"--label", "main"}, .home = home, .env = {}, .timeout_ms = 3600000});
            for (const auto& line : result.lines)
                if (!line.contains("ok"))
                    std::fprintf(stderr, "unexpected answer: %s\n", line.dump().c_str());
        });
    }
};

Took rm_rf(const fs::path& path) {
    return timed([&] { test_support::run({"/bin/rm", "-rf", path.string()}, {.timeout_ms = 3600000}); });
}

} // namespace

int main() {
    // On a memory file system when there is one, so that both sides meet the same fast storage.
    const bool shm = fs::is_directory("/dev/shm");
    std::string pattern = (shm ? "/dev/shm" : "/tmp") + std::string("/vantle-bench-remove-XXXXXX");
    const fs::path top = ::mkdtemp(pattern.data());
    Harness harness{top / "home"};
    const fs::path cache = harness.home / "data" / app_id / "cache";
    fs::create_directories(cache);
    fs::create_directories(cache / "empty");
    const Took start = harness.remove(cache / "empty");

    make_files(cache / "files", 300, 500);
    const Took ours_files = harness.remove(cache / "files");
    const bool gone = !fs::exists(cache / "files");
    make_files(cache / "files", 300, 500);
    const Took theirs_files = rm_rf(cache / "files");

    Took ours_depth[2], theirs_depth[2];
    const int depths[2] = {2000, 8000};
    for (int i = 0; i < 2; ++i) {
        make_chain(cache / "chain", depths[i]);
        ours_depth[i] = harness.remove(cache / "chain");
        make_chain(cache / "chain", depths[i]);
        theirs_depth[i] = rm_rf(cache / "chain");
    }

    std::error_code ignored;
    fs::remove_all(top, ignored);

    std::printf("recursive remove through the harness beside rm -rf, on %s (harness start-up alone: %.3f s, "
                "%.3f s of processor)\n",
                shm ? "/dev/shm" : "/tmp", start.wall, start.cpu);
    std::printf("                                 wall-clock s (ours / rm)   processor s (ours / rm)\n");
    const auto row = [](const char* what, const Took& ours, const Took& theirs) {
        std::printf("  %-30s %7.3f / %7.3f          %7.3f / %7.3f\n", what, ours.wall, theirs.wall, ours.cpu,
                    theirs.cpu);
    };
    row("150,000 files in 300 folders", ours_files, theirs_files);
    std::printf("    ratio ours / rm -rf: wall-clock %.2f, processor %.2f (goal <= 3)%s\n",
                ours_files.wall / theirs_files.wall, ours_files.cpu / theirs_files.cpu,
                gone ? "" : "  NOT REMOVED");
    row("chain 2,000 deep", ours_depth[0], theirs_depth[0]);
    row("chain 8,000 deep", ours_depth[1], theirs_depth[1]);
    const auto net = [&](const Took& t) { return Took{t.wall - start.wall, t.cpu - start.cpu}; };
    std::printf("    depth 8,000 / 2,000, start-up taken off: ours %.2f x wall-clock, %.2f x processor; "
                "rm -rf %.2f x, %.2f x (linear: 4)\n",
                net(ours_depth[1]).wall / net(ours_depth[0]).wall,
                net(ours_depth[1]).cpu / net(ours_depth[0]).cpu, theirs_depth[1].wall / theirs_depth[0].wall,
                theirs_depth[1].cpu / theirs_depth[0].cpu);
    return 0;
}
