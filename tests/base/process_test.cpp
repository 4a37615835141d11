// base::process against real children: /bin/sh, env, cat, sleep.

#include "base/process.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace base::process;
using namespace std::chrono_literals;
using test_support::process_gone;
using test_support::TempDir;

namespace {

// Reads a piped stream to its end, with a watchdog.
std::string read_all(base::UniqueFd& fd, std::chrono::milliseconds limit = 20s) {
    std::string out;
    // The limit is for the whole stream rather than for each read, so a child that keeps trickling
    // output still runs into it.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms brings the loop back to its deadline even when the child
        // stays silent.
        pollfd p{fd.get(), POLLIN, 0};
        ::poll(&p, 1, 100);
        // An error and the end of the stream both stop the loop, so a caller sees a failed read
        // only as text that differs from what it expects.
        auto eof = read_available(fd.get(), out);
        if (!eof || *eof)
            return out;
    }
    ADD_FAILURE() << "stream did not end";
    return out;
}

// The first element of argv is the name the shell sees as its own, and the script follows -c.
// Standard output is a pipe unless the caller changes it, so a test that does not read it sets
// Stdio::Null afterwards.
SpawnOptions sh(std::string script) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.argv = {"sh", "-c", std::move(script)};
    options.stdout_mode = Stdio::Pipe;
    return options;
}

// Polls for about 4 seconds (200 rounds of 20 ms). This serves processes that are not our own
// children: they cannot be waited for, and whoever inherits them reaps them at a moment we do not
// control.
bool eventually_gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (process_gone(pid))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

TEST(Process, EnvironmentEditsAndWorkingFolder) {
    TempDir dir("vantle-process");
    ::setenv("VANTLE_PROCESS_REMOVED", "x", 1);
    ::setenv("VANTLE_PROCESS_REPLACED", "old", 1);
    // The form ${NAME-unset} prints "unset" only when the variable does not exist at all. With an
    // empty value it would print nothing, so a removed variable is told apart from an emptied one.
    auto options = sh("printf '%s|%s|%s|%s' \"${VANTLE_PROCESS_REMOVED-unset}\" \"$VANTLE_PROCESS_REPLACED\" "
                      "\"$VANTLE_PROCESS_EMPTY\" \"$(pwd)\"");
    // The three kinds of edit: nullopt takes an inherited variable away, a text replaces the
    // inherited value, and an empty text is a value like any other.
    options.environment = {{"VANTLE_PROCESS_REMOVED", std::nullopt},
                           {"VANTLE_PROCESS_REPLACED", "new"},
                           {"VANTLE_PROCESS_EMPTY", ""}};
    options.working_folder = dir.path.string();
    auto child = spawn(options);
    ASSERT_TRUE(child) << child.error().message;
    // The output is read to its end before the wait. The other way round, a child with more output
    // than the pipe holds would block on writing while we block on its exit.
    EXPECT_EQ(read_all(child->stdout_pipe()), "unset|new||" + dir.path.string());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    ::unsetenv("VANTLE_PROCESS_REMOVED");
    ::unsetenv("VANTLE_PROCESS_REPLACED");
}

// Run without arguments, env prints its whole environment, so comparing the complete output also
// shows that nothing was inherited.
TEST(Process, ClearedEnvironmentHoldsOnlyWhatIsSet) {
    SpawnOptions options;
    options.program = "/usr/bin/env";
    options.clear_environment = true;
    options.environment = {{"ONLY", "this"}};
    options.stdout_mode = Stdio::Pipe;
    auto child = spawn(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(read_all(child->stdout_pipe()), "ONLY=this\n");
    EXPECT_TRUE(child->wait());
}

// A program that cannot be started is an error of spawn itself, not a child that ends with some
// exit status. The message is the system's text for the errno, followed by its number.
TEST(Process, StartFailuresCarryTheSystemText) {
    SpawnOptions missing_program;
    missing_program.program = "/nonexistent/program";
    auto a = spawn(missing_program);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message, "No such file or directory (os error 2)");

    // The shell itself exists here, so the error can only come from the working folder. Its text
    // is the same as for a missing program.
    auto missing_folder = sh("true");
    missing_folder.working_folder = "/nonexistent/folder";
    auto b = spawn(missing_folder);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, "No such file or directory (os error 2)");

    TempDir dir("vantle-process");
    // A file made by ofstream has no execute bit. Executing it is refused with EACCES (13) even
    // for root, which needs at least one such bit to be set.
    auto not_executable = dir.path / "script";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    SpawnOptions denied;
    denied.program = not_executable.string();
    auto c = spawn(denied);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "Permission denied (os error 13)");
}

TEST(Process, ExitStatusIsDescribed) {
    // In the scripts $$ is the shell's own pid, so the shell ends itself by the signal and its
    // status holds a signal in place of an exit code.
    struct Case {
        std::string script;
        std::string text;
    } cases[] = {
        {"exit 0", "exit status: 0"},
        {"exit 3", "exit status: 3"},
        {"kill -KILL $$", "signal: 9 (SIGKILL)"},
        {"kill -TERM $$", "signal: 15 (SIGTERM)"},
    };
    for (const auto& c : cases) {
        auto options = sh(c.script);
        options.stdout_mode = Stdio::Null;
        auto child = spawn(options);
        ASSERT_TRUE(child);
        auto status = child->wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->describe(), c.text) << c.script;
    }
    // These two are built by hand: whether a real crash leaves a core dump depends on the limits
    // of the machine. Signal 40 is in the real-time range and has no name of its own, so the
    // number stands alone.
    EXPECT_EQ((ExitStatus{.code = std::nullopt, .signal = 6, .core_dumped = true}).describe(),
              "signal: 6 (SIGABRT) (core dumped)");
    EXPECT_EQ((ExitStatus{.code = std::nullopt, .signal = 40, .core_dumped = false}).describe(),
              "signal: 40");
}

TEST(Process, WaitWithTimeOutThenKillThroughTheProcessFd) {
    // With exec the shell turns into sleep and keeps its pid. Without it sleep could be a child of
    // the shell and outlive the kill below.
    auto options = sh("exec sleep 600");
    options.stdout_mode = Stdio::Null;
    auto child = spawn(options);
    ASSERT_TRUE(child);
    EXPECT_GE(child->pidfd(), 0);
    // Two layers are checked here and below: the outer result says whether asking worked, the
    // inner optional whether the child has ended. A child still running is a success with an empty
    // optional, as is a wait that times out.
    auto early = child->try_wait();
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    auto waited = child->wait_for(50ms);
    ASSERT_TRUE(waited);
    EXPECT_FALSE(*waited);
    ASSERT_TRUE(child->signal(SIGKILL));
    auto ended = child->wait_for(20s);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ((*ended)->signal, SIGKILL);
    // Once reaped, signals go nowhere and the status stays.
    EXPECT_TRUE(child->signal(SIGKILL));
    // After the reaping the kernel may give the same number to an unrelated process or group, so a
    // late signal has to be a successful no-op.
    EXPECT_TRUE(child->signal_group(SIGKILL));
    auto again = child->try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->signal, SIGKILL);
    EXPECT_TRUE(process_gone(child->pid()));
}

TEST(Process, OwnGroupKillReachesGrandchildren) {
    // The shell starts a sleep in the background and prints its pid from $!. Its wait keeps the
    // shell alive, so the group has two members when it is killed.
    auto options = sh("sleep 600 & echo $!; wait");
    options.group = ProcessGroup::Own;
    auto child = spawn(options);
    ASSERT_TRUE(child);
    // A process that leads its own group has a group id equal to its pid. The background sleep
    // inherits that group, which is how one signal reaches both.
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    std::string line;
    auto& out = child->stdout_pipe();
    // read_all would not do here: both processes hold the pipe open, so the stream has no end yet.
    // The loop stops at the first complete line instead.
    for (int i = 0; i < 200 && line.find('\n') == std::string::npos; ++i) {
        pollfd p{out.get(), POLLIN, 0};
        ::poll(&p, 1, 100);
        (void)read_available(out.get(), line);
    }
    pid_t grandchild = std::stoi(line);
    EXPECT_EQ(::getpgid(grandchild), child->pid());
    ASSERT_TRUE(child->signal_group(SIGKILL));
    auto ended = child->wait_for(20s);
    ASSERT_TRUE(ended && *ended);
    // The grandchild was started by the shell, so our wait does not cover it and its end has to be
    // polled for.
    EXPECT_TRUE(eventually_gone(grandchild));
}

TEST(Process, DroppedChildIsKilledAndReaped) {
    // Kept outside the block because the Child is destroyed at its end, and that destruction is
    // what the test is about.
    pid_t pid;
    {
        auto options = sh("exec sleep 600");
        options.stdout_mode = Stdio::Null;
        auto child = spawn(options);
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    // Reaped by us, so no entry at all remains (not even a zombie).
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(Process, PipesBothWays) {
    SpawnOptions options;
    options.program = "/bin/cat";
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    auto child = spawn(options);
    ASSERT_TRUE(child);
    std::string text = "through cat\n";
    // The 12 bytes fit into the empty pipe, so the write cannot block although nobody reads the
    // output yet.
    ASSERT_EQ(::write(child->stdin_pipe().get(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    // Closing our end is what tells cat that its input is over. Without it cat would wait for more
    // and read_all would run into its limit.
    child->stdin_pipe().reset();
    EXPECT_EQ(read_all(child->stdout_pipe()), text);
    EXPECT_TRUE(child->wait());
}

TEST(Process, ReadAvailableKeepsUpToTheLimitAndDrainsTheRest) {
    // By default a Linux pipe holds 65536 bytes, so head can finish its 300000 only if what lies
    // beyond the limit is read and thrown away as well.
    auto child = spawn(sh("head -c 300000 /dev/zero"));
    ASSERT_TRUE(child);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool eof = false;
    while (!eof && std::chrono::steady_clock::now() < deadline) {
        pollfd p{child->stdout_pipe().get(), POLLIN, 0};
        ::poll(&p, 1, 100);
        // The limit counts the whole of the string, not one call: after many calls it still holds
        // 1000 bytes.
        auto r = read_available(child->stdout_pipe().get(), out, 1000);
        ASSERT_TRUE(r);
        eof = *r;
    }
    EXPECT_TRUE(eof);
    EXPECT_EQ(out.size(), 1000u);
    auto status = child->wait();
    ASSERT_TRUE(status);
    // Had the reader stopped early, head would have been blocked or ended by SIGPIPE, not by a
    // clean exit.
    EXPECT_TRUE(status->success());
}

TEST(Process, ChildGetsDefaultSigpipeAndNoStrayDescriptors) {
    // An ignored signal stays ignored across exec, unlike one with a handler, so spawn has to
    // restore the default in the child.
    ignore_sigpipe();
    int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // A copy made by dup2 starts without the close-on-exec flag, so descriptor 77 would pass into
    // the child if spawn did not keep it back.
    int stray = ::dup2(opened, 77); // no O_CLOEXEC on purpose
    ::close(opened);
    ASSERT_EQ(stray, 77);
    auto child = spawn(sh("grep SigIgn /proc/self/status; ls /proc/self/fd"));
    ASSERT_TRUE(child);
    std::string out = read_all(child->stdout_pipe());
    ::close(stray);
    EXPECT_TRUE(child->wait());
    auto line_end = out.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13, so its bit is
    // 0x1000. The parse stops at the line end, whatever follows in the substring.
    unsigned long long ignored = std::stoull(out.substr(out.find(':') + 1, line_end), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
    // ls sees its standard streams and the folder it reads, nothing of ours.
    std::string fds = out.substr(line_end + 1);
    EXPECT_EQ(fds.find("77\n"), std::string::npos) << fds;
}

namespace {

// The soft descriptor limit a shell started by us reports.
std::string child_soft_limit(bool parent_death_signal) {
    auto options = sh("ulimit -n");
    if (parent_death_signal)
        options.parent_death_signal = SIGKILL;
    auto child = spawn(options);
    // The failure is returned as text, so the caller's comparison fails and shows the reason.
    if (!child)
        return "spawn failed: " + child.error().message;
    std::string out = read_all(child->stdout_pipe());
    (void)child->wait();
    return out;
}

} // namespace

TEST(Process, ChildrenGetBackTheDescriptorLimitStartUpRaised) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 64)
        GTEST_SKIP() << "a hard limit too low to lower the soft one below it";
    // A soft limit below the hard one, as a desktop session usually has (1024 against 524288).
    rlimit lowered{std::min<rlim_t>(limit.rlim_max / 2, 512), limit.rlim_max};
    // With a hard limit of 524288 the soft one becomes 512, with 64 it becomes 32. The hard limit
    // stays as it was, since an ordinary process could not raise it again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    raise_descriptor_limit();
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, limit.rlim_max);
    for (bool death_signal : {false, true})
        EXPECT_EQ(child_soft_limit(death_signal), std::to_string(lowered.rlim_cur) + "\n") << death_signal;
    // Running children keep it; it is not ours to change for ourselves again.
    raise_descriptor_limit();
    // The second raise finds the soft limit already at the hard one. It must not take that for the
    // value to hand to children, or they would get the raised limit.
    EXPECT_EQ(child_soft_limit(false), std::to_string(lowered.rlim_cur) + "\n");
}

// A program started with a parent-death signal by a process that is then killed -9 ends too.
TEST(Process, AParentDeathSignalEndsTheChildWhenItsStarterIsKilled) {
    // The pipe brings the pid of the sleep back from the forked starter, which shares no memory
    // with the test.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    // This branch must not return into the test runner, or the tests would go on in two processes.
    // It pauses until it is killed.
    if (starter == 0) {
        SpawnOptions options;
        options.program = "/bin/sleep";
        options.argv = {"sleep", "1000"};
        options.parent_death_signal = SIGKILL;
        auto child = spawn(options);
        // A failed start is sent as -1, which the check for a positive pid turns into a test
        // failure.
        pid_t pid = child ? child->pid() : -1;
        (void)!::write(fds[1], &pid, sizeof pid);
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    // Our write end is closed by now, so if the starter dies before writing, the read returns 0
    // bytes and does not hang.
    pid_t started = -1;
    ASSERT_EQ(::read(fds[0], &started, sizeof started), ssize_t(sizeof started));
    ::close(fds[0]);
    ASSERT_GT(started, 0);
    EXPECT_FALSE(process_gone(started));
    ::kill(starter, SIGKILL);
    ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
    // With its starter dead the sleep belongs to another parent, so its end is polled for and not
    // waited for.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!process_gone(started) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(started));
    if (!process_gone(started))
        ::kill(started, SIGKILL);
}

// The kernel ties the signal to the starting thread: a thread that starts such a child and then
// ends (an idle pool thread giving itself back) must not end the child with it.
TEST(Process, AParentDeathSignalOutlivesTheThreadThatAskedForIt) {
    // Declared outside the thread so that the Child outlives it.
    std::optional<Child> child;
    std::thread([&] {
        auto options = sh("read line; echo \"got $line\"");
        options.stdin_mode = Stdio::Pipe;
        options.parent_death_signal = SIGKILL;
        auto started = spawn(options);
        // Inside a lambda this assertion leaves just the lambda, so the test checks again after
        // the join that a child is there.
        ASSERT_TRUE(started) << started.error().message;
        child.emplace(std::move(*started));
    }).join();
    ASSERT_TRUE(child);
    // Another start and end through the same path, after the thread is gone.
    auto later = sh("true");
    later.parent_death_signal = SIGKILL;
    auto second = spawn(later);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->wait());
    // The script has been blocked in read since its start. Its answer proves that it was still
    // alive after the starting thread had ended.
    ASSERT_EQ(::write(child->stdin_pipe().get(), "x\n", 2), 2);
    EXPECT_EQ(read_all(child->stdout_pipe()), "got x\n");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->describe();
}
