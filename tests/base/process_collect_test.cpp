// run_collect and spawn_detached against real children: /bin/sh, sleep and fake-program.

#include "base/process.hpp"
#include "support/eventually.hpp"
#include "support/fake_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <thread>

using namespace base::process;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::process_gone;
using test_support::TempDir;

namespace {

SpawnOptions sh(std::string script) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.argv = {"sh", "-c", std::move(script)};
    return options;
}

// Kills a process a test left running on purpose, once the test has looked at it.
struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() {
        if (pid > 0 && !process_gone(pid))
            ::kill(pid, SIGKILL);
    }
};

} // namespace

TEST(RunCollect, KeepsBothStreamsAndTheStatus) {
    auto collected = run_collect(sh("printf 'to out'; printf 'to err' >&2; exit 3"), 60s, 1 << 20);
    ASSERT_TRUE(collected) << collected.error().message;
    EXPECT_EQ(collected->out, "to out");
    EXPECT_EQ(collected->err, "to err");
    EXPECT_EQ(collected->status.code, 3);
    EXPECT_FALSE(collected->timed_out);
}

TEST(RunCollect, ReadsWhileTheChildRunsAndKeepsAtMostTheLimit) {
    // Three megabytes do not fit a pipe: unless they are read as they come, the child stalls
    // and only the deadline ends it.
    auto script = sh("head -c 3000000 /dev/zero | tr '\\000' x >&2; head -c 3000000 /dev/zero; exit 0");
    struct Case {
        size_t limit;
        size_t kept;
    } cases[] = {{4'000'000, 3'000'000}, {1000, 1000}};
    for (const auto& c : cases) {
        auto collected = run_collect(script, 120s, c.limit);
        ASSERT_TRUE(collected) << collected.error().message;
        EXPECT_FALSE(collected->timed_out) << c.limit;
        EXPECT_EQ(collected->status.code, 0) << c.limit;
        EXPECT_EQ(collected->err.size(), c.kept) << c.limit;
        EXPECT_EQ(collected->out.size(), c.kept) << c.limit;
        EXPECT_EQ(std::count(collected->err.begin(), collected->err.end(), 'x'), static_cast<long>(c.kept));
    }
}

TEST(RunCollect, AtTheDeadlineTheWholeGroupIsKilled) {
    auto collected = run_collect(sh("sleep 600 & echo $!; wait"), 500ms, 1 << 20);
    ASSERT_TRUE(collected) << collected.error().message;
    EXPECT_TRUE(collected->timed_out);
    EXPECT_EQ(collected->status.code, std::nullopt);
    EXPECT_EQ(collected->status.signal, SIGKILL);
    ASSERT_FALSE(collected->out.empty());
    pid_t sleeper = std::stoi(collected->out);
    KillAtEnd cleanup{sleeper};
    EXPECT_TRUE(eventually(30s, [&] { return process_gone(sleeper); }));
}

TEST(RunCollect, EndsWithTheChildNotWithWhatItLeftRunning) {
    // The sleep keeps both pipes open; the run still ends when the shell does.
    auto collected = run_collect(sh("sleep 600 & echo $!; exit 0"), 120s, 1 << 20);
    ASSERT_TRUE(collected) << collected.error().message;
    EXPECT_FALSE(collected->timed_out);
    EXPECT_EQ(collected->status.code, 0);
    ASSERT_FALSE(collected->out.empty());
    pid_t sleeper = std::stoi(collected->out);
    KillAtEnd cleanup{sleeper};
    EXPECT_FALSE(process_gone(sleeper));
}

TEST(RunCollect, StartFailureIsSpawnsError) {
    SpawnOptions missing;
    missing.program = "/nonexistent/program";
    auto collected = run_collect(missing, 60s, 100);
    ASSERT_FALSE(collected);
    EXPECT_EQ(collected.error().message, "No such file or directory (os error 2)");
}

TEST(SpawnDetached, StartsWithJustWhatItIsGivenAndLeavesNoZombie) {
    TempDir dir("vantle-detached");
    auto folder = dir.path / "work";
    std::filesystem::create_directories(folder);
    auto log = dir.path / "log";
    // Named vantle-mcp, fake-program exits when its input ends, which /dev/null gives at once.
    SpawnOptions options;
    options.program = test_support::fake_program_as(dir.path / "bin", "vantle-mcp");
    options.clear_environment = true;
    options.environment = {{"FAKE_LOG", log.string()}, {"SECOND", "two words"}};
    options.working_folder = folder.string();
    // Whatever is asked of the streams, they go to /dev/null.
    options.stdout_mode = Stdio::Pipe;

    ::signal(SIGPIPE, SIG_IGN);
    int stray = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose
    auto pid = spawn_detached(options);
    ::close(stray);
    ASSERT_TRUE(pid) << pid.error().message;

    auto seen = test_support::wait_for_log(log, [](const auto& l) { return l.eof; });
    EXPECT_EQ(seen.args, std::vector<std::string>{options.program});
    EXPECT_EQ(seen.cwd, folder.string());
    auto env = seen.env;
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"FAKE_LOG=" + log.string(), "SECOND=two words"}));
    EXPECT_EQ(seen.fds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seen.sigpipe, "default");
    // Reaped by the reaper: no entry at all remains, not even a zombie.
    EXPECT_TRUE(eventually(30s, [&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }));
}

TEST(SpawnDetached, RunsInASessionOfItsOwn) {
    TempDir dir("vantle-detached");
    auto out = dir.path / "out";
    auto pid =
        spawn_detached(sh("echo $$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/1) > '" +
                          out.string() + ".tmp'; mv '" + out.string() + ".tmp' '" + out.string() + "'"));
    ASSERT_TRUE(pid) << pid.error().message;
    ASSERT_TRUE(eventually(30s, [&] { return std::filesystem::exists(out); }));
    std::ifstream in(out);
    pid_t self = 0, session = 0;
    std::string stdout_target;
    in >> self >> session >> stdout_target;
    EXPECT_EQ(self, *pid);
    EXPECT_EQ(session, *pid);
    EXPECT_EQ(stdout_target, "/dev/null");
    EXPECT_TRUE(eventually(30s, [&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }));
}
