// Run events, reloads, exit and restart of the real application under Xvfb, from outside: the
// run-events probe (the application with a probe page, tests/app/run_pages) registers real
// sleeping children in the host registry, one of them as the MCP server sidecar, and the test
// quits, signals, reloads and restarts it. Each test runs its own session bus (a real
// dbus-daemon), so the application owns its bus name there. The product itself answers the quit
// action and the signals the same way.
#include "base/process.hpp"
#include "support/isolated_home.hpp"
#include "support/running_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::optional<std::string>>;
using Json = nlohmann::json;

// Launches the built programs as child processes and judges them from outside, by printed lines,
// exit status, the owner of the bus name and entries in /proc. A typical test reads the page's
// state line to learn the hosted programs' pids, provokes an exit, a reload or a restart, and then
// polls until those pids have gone. The pids have to be noted first, because after the exit
// nothing links the children to the program any more. Outside effects arrive late, so they are
// polled against one shared limit instead of being checked after a fixed sleep.
constexpr auto WATCHDOG = 90s;
const std::string APP_ID = "com.meadowfern.glassriver";

// VANTLE_BIN_DIR is a string fixed at build time, so the tests find the programs whatever
// directory they are started from.
std::string bin(const std::string& name) {
    return std::string(VANTLE_BIN_DIR) + "/" + name;
}

// The state letter and parent of a process, or nothing once it is gone.
std::optional<std::pair<char, pid_t>> process_state(pid_t pid) {
    // A process that has ended has no such file; the stream then yields an empty text, the search
    // for the bracket fails and the result is nothing.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the command name in brackets, and it may itself hold spaces or brackets,
    // so the search runs from the end. For "42 (a) b) S 7 ..." the last bracket is the one after
    // b, and what follows it gives state S and parent 7.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return std::pair(state, parent);
}

// Gone: no such process, or a zombie that `parent` no longer owes a wait (it was reparented).
bool gone(pid_t pid, pid_t parent) {
    auto state = process_state(pid);
    // A zombie still owned by `parent` counts as present, so a program that kills its children
    // without waiting for them fails the check. Once the parent has exited, the kernel hands the
    // zombie to another process, the parent field differs and the child counts as gone.
    return !state || (state->first == 'Z' && state->second != parent);
}

// Waits, up to the watchdog, for `done`.
bool eventually(const std::function<bool()>& done) {
    auto deadline = Clock::now() + WATCHDOG;
    // The condition is tested before the clock, so it runs at least once, and a condition that
    // comes true during the last sleep still wins over the deadline.
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

using Running = test_support::RunningProgram;
using test_support::PrivateBus;

// gdbus on the test's bus; its exit status and output.
base::process::Collected gdbus(const std::string& bus, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/gdbus", "call", "--session"});
    base::process::SpawnOptions options;
    options.program = arguments.front();
    // The program path is copied from the front in the line above before this move empties the
    // vector; the two lines must keep that order.
    options.argv = std::move(arguments);
    // With --session, gdbus finds its bus through this variable, which keeps the call on the
    // test's own daemon and off the desktop's.
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", bus}};
    options.stdin_mode = base::process::Stdio::Null;
    auto ran = base::process::run_collect(std::move(options), WATCHDOG, 1 << 20);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns one. A failed run is recorded here and the caller goes on with an empty result.
    EXPECT_TRUE(ran);
    return ran ? *ran : base::process::Collected{};
}

// The process that owns the application's bus name, or nothing.
std::optional<pid_t> name_owner(const std::string& bus) {
    // The question goes to the bus daemon itself, not to the application, so it works while the
    // application is still starting. A name without an owner makes the call fail, which the status
    // check turns into nothing.
    auto answer = gdbus(bus, {"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                              "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID});
    if (!answer.status.success())
        return std::nullopt;
    // "(uint32 1234,)"
    auto type = answer.out.find("uint32 ");
    if (type == std::string::npos)
        return std::nullopt;
    // The search starts after the type word, because "uint32" holds digits of its own. In the
    // example the type is at 1, the search begins at 8, and stoi reads 1234 and stops at the
    // comma.
    auto digits = answer.out.find_first_of("0123456789", type + 7);
    return digits == std::string::npos ? std::nullopt
                                       : std::optional<pid_t>(std::stoi(answer.out.substr(digits)));
}

// Every child of `pid`, from each of its threads.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code gone;
    // The kernel lists children under the thread that created them, so reading the main thread
    // alone would miss some. The error code makes a vanished process an empty list instead of an
    // exception. The result is a snapshot; children started later are not in it.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;)
            children.push_back(child);
    }
    return children;
}

// The home directory and bus of one run. Tests declare it before the running program, so it is
// destroyed after it and the files and the bus outlast the process that uses them.
struct Launch {
    test_support::TempDir home{"vantle-run"};
    PrivateBus bus;
    Env env(const std::string& scenario) const {
        // The life file and the descriptor file lie in the home directory, so a restarted image
        // finds what the old one left. The life file does not exist at first, and the first load
        // therefore counts as 1. Owning the bus name is switched on here because the quit call and
        // the owner query address the program by that name.
        return test_support::IsolatedHome::env_for(
            home.path, {{"XDG_CURRENT_DESKTOP", std::nullopt},
                        {"DBUS_SESSION_BUS_ADDRESS", bus.address},
                        {"KORVELAN_HOST_PROCESSES", "off"},
                        {"KORVELAN_SELF_UPDATE", "off"},
                        {"APPIMAGE", std::nullopt},
                        {"APPDIR", std::nullopt},
                        {"VANTLE_PROBE_SINGLE_INSTANCE", "1"},
                        {"VANTLE_RUN_SCENARIO", scenario},
                        {"VANTLE_RUN_LIFE_FILE", (home.path / "life").string()},
                        {"VANTLE_RUN_FD_FILE", (home.path / "fd-file").string()}});
    }
    Launch() {
        for (const char* sub : {"data", "config", "cache"})
            fs::create_directories(home.path / sub);
        // The probe opens this file read-only and does not create it, so it has to exist before
        // the launch.
        std::ofstream(home.path / "fd-file") << "held";
    }
};

// What the page reported at one moment. The pids are not refreshed, which is what lets a test ask
// later whether those same processes have gone.
struct HostState {
    uint32_t generation = 0;
    std::map<std::string, pid_t> programs; // id to pid
};

// Expects a text such as {"generation":1,"programs":{"0":101,"1":102}}. A line without a
// generation throws and so fails the test.
HostState host_state(const std::string& line) {
    Json j = Json::parse(line);
    HostState s{j["generation"].get<uint32_t>(), {}};
    for (auto& [id, pid] : j["programs"].items())
        s.programs[id] = pid.get<pid_t>();
    return s;
}

// Names just the interface and its method; the action's own name is passed as an argument by the
// caller.
std::string activate_quit_argument() {
    return "org.gtk.Actions.Activate";
}

// The method takes the action's name, a list of parameters and a dictionary of platform data; the
// last two are empty for an action without a parameter. The object path is the application id with
// its dots turned into slashes.
base::process::Collected quit_over_the_bus(const std::string& bus) {
    return gdbus(bus, {"--dest", APP_ID, "--object-path", "/com/meadowfern/glassriver", "--method",
                       activate_quit_argument(), "quit", "[]", "{}"});
}

// Every registered child of `state` is gone from `parent`.
void expect_children_gone(const HostState& state, pid_t parent) {
    // The children are waited for one after another, each with a full watchdog of its own, and a
    // failure does not stop the loop, so every survivor is named.
    for (const auto& [id, pid] : state.programs)
        EXPECT_TRUE(eventually([&] { return gone(pid, parent); })) << "program " << id << " pid " << pid;
}

} // namespace

TEST(RunProbe, TheQuitActionGoesToThePageAndTheProgramKeepsRunning) {
    Launch launch;
    Running probe({bin("vantle-run-probe")}, launch.env("idle"));
    // Waiting for the page to be ready comes first: a quit sent earlier could arrive before
    // anything listens for it.
    ASSERT_TRUE(probe.line("SAY READY")) << probe.out << probe.err;
    auto state = host_state(probe.line("SAY STATE ").value());
    ASSERT_EQ(state.programs.size(), 3u);

    auto quit = quit_over_the_bus(launch.bus.address);
    EXPECT_TRUE(quit.status.success()) << quit.err;
    // The event has two audiences, the page and the application's own listeners, and each reports
    // it with a line of its own.
    EXPECT_TRUE(probe.line("SAY PAGE-MENU \"quit\"")) << probe.out << probe.err;
    EXPECT_TRUE(probe.line("MENU \"quit\""));
    EXPECT_TRUE(probe.running());
    for (const auto& [id, pid] : state.programs)
        EXPECT_FALSE(gone(pid, probe.pid())) << id;

    // The quit action left the program running, so the test has to end it by signal. Code 0 shows
    // that the signal led to an orderly exit.
    ASSERT_TRUE(probe.child().signal(SIGTERM));
    auto status = probe.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << status->describe() << probe.err;
    expect_children_gone(state, probe.pid());
}

TEST(RunProbe, EachExitSignalEndsWithZeroAndStopsEveryChild) {
    // The 0 is no signal but marks the round that sends two at once.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, 0}) {
        SCOPED_TRACE(signal ? strsignal(signal) : "TERM and INT together");
        // A fresh launch in each round keeps a bus name or file from the round before out of the
        // next one.
        Launch launch;
        Running probe({bin("vantle-run-probe")}, launch.env("idle"));
        ASSERT_TRUE(probe.line("SAY READY")) << probe.out << probe.err;
        auto state = host_state(probe.line("SAY STATE ").value());
        ASSERT_EQ(state.programs.size(), 3u);
        if (signal) {
            ASSERT_TRUE(probe.child().signal(signal));
        } else {
            ASSERT_TRUE(probe.child().signal(SIGTERM));
            // The second signal can arrive while the first is still being handled; the exit must
            // still finish with 0 and stop the children.
            ASSERT_TRUE(probe.child().signal(SIGINT));
        }
        auto status = probe.wait_exit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0) << status->describe() << probe.err;
        expect_children_gone(state, probe.pid());
    }
}

TEST(RunProbe, ExitWithACodeEndsWithThatCode) {
    Launch launch;
    Running probe({bin("vantle-run-probe")}, launch.env("exit3"));
    // This scenario exits by itself, so the test sends nothing and takes the pids from the page's
    // line.
    auto state = host_state(probe.line("SAY STATE ").value());
    auto status = probe.wait_exit();
    ASSERT_TRUE(status) << probe.out << probe.err;
    EXPECT_EQ(status->code, 3) << status->describe() << probe.err;
    expect_children_gone(state, probe.pid());
}

TEST(RunProbe, ClosingTheOnlyWindowEndsIt) {
    Launch launch;
    Running probe({bin("vantle-run-probe")}, launch.env("close"));
    auto state = host_state(probe.line("SAY STATE ").value());
    auto status = probe.wait_exit();
    ASSERT_TRUE(status) << probe.out << probe.err;
    EXPECT_EQ(status->code, 0) << status->describe() << probe.err;
    // Looked at after the exit, when the program can print no further line.
    EXPECT_EQ(probe.out.find("MENU"), std::string::npos) << "nothing is sent when no window is left";
    expect_children_gone(state, probe.pid());
}

TEST(RunProbe, ExitArgumentsThatAreNoI32AreRefusedAndNothingExits) {
    Launch launch;
    Running probe({bin("vantle-run-probe")}, launch.env("exit_args"));
    ASSERT_TRUE(probe.line("SAY READY")) << probe.out << probe.err;
    const std::string prefix = "invalid args `code` for command `exit`: ";
    // The number picks the nth line with this prefix, so the order of the refusals is checked
    // along with their text.
    EXPECT_EQ(probe.line("SAY REJECT ", 1), prefix + "command exit missing required key code");
    EXPECT_EQ(probe.line("SAY REJECT ", 2), prefix + "invalid type: string \"3\", expected i32");
    EXPECT_EQ(probe.line("SAY REJECT ", 3), prefix + "invalid type: floating point `2.5`, expected i32");
    // 2147483648 is one more than the largest i32, 2147483647, so it must be refused and not wrap
    // to a negative code.
    EXPECT_EQ(probe.line("SAY REJECT ", 4), prefix + "invalid value: integer `2147483648`, expected i32");
    EXPECT_TRUE(probe.running());
    ASSERT_TRUE(probe.child().signal(SIGTERM));
    auto status = probe.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

TEST(RunProbe, AReloadOfMainStopsEveryChildButTheSidecar) {
    Launch launch;
    Running probe({bin("vantle-run-probe")}, launch.env("reload"));
    auto first = host_state(probe.line("SAY STATE ", 1).value());
    auto second = host_state(probe.line("SAY STATE ", 2).value_or("{}"));
    ASSERT_EQ(first.programs.size(), 3u) << probe.out;
    // The first load moved the generation once, the reload once more.
    EXPECT_EQ(first.generation, 1u);
    EXPECT_EQ(second.generation, 2u);
    // Agents are 0 and 2, the sidecar 1: it keeps its id and its process.
    ASSERT_EQ(second.programs.size(), 1u) << probe.out;
    EXPECT_EQ(second.programs.begin()->first, "1");
    // An equal id alone could hide a sidecar that was stopped and started again; the equal pid
    // rules that out.
    EXPECT_EQ(second.programs.begin()->second, first.programs.at("1"));
    EXPECT_FALSE(gone(first.programs.at("1"), probe.pid()));
    EXPECT_TRUE(eventually([&] { return gone(first.programs.at("0"), probe.pid()); }));
    EXPECT_TRUE(eventually([&] { return gone(first.programs.at("2"), probe.pid()); }));

    ASSERT_TRUE(probe.child().signal(SIGTERM));
    auto status = probe.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    // The second state holds just the sidecar; the two agents were already seen to go.
    expect_children_gone(second, probe.pid());
}

TEST(RunProbe, RestartKeepsThePidAndLeavesNothingOfTheOldImage) {
    Launch launch;
    Running probe({bin("vantle-run-probe")}, launch.env("restart"));
    auto first = host_state(probe.line("SAY STATE ", 1).value());
    ASSERT_EQ(first.programs.size(), 3u);
    // The descriptor is open without close-on-exec, so it would survive into the new image unless
    // the program closes it.
    const std::string fd = probe.line("SAY FD ").value_or("");
    ASSERT_FALSE(fd.empty());
    // The web engine's helpers and the hosted programs, all children of the old image.
    const std::vector<pid_t> old_children = children_of(probe.pid());
    EXPECT_GE(old_children.size(), 3u);
    ASSERT_TRUE(eventually([&] { return name_owner(launch.bus.address) == probe.pid(); }));

    // The same process starts again and opens a new "main".
    EXPECT_EQ(probe.line("START ", 2), std::to_string(probe.pid())) << probe.out << probe.err;
    ASSERT_TRUE(probe.line("SAY READY")) << probe.out << probe.err;
    // The count of 2 comes from the life file, as memory does not survive the restart.
    EXPECT_TRUE(probe.line("SAY LOAD 2 restart"));
    EXPECT_EQ(probe.out.find("RESTART-ANSWER"), std::string::npos) << "the old page got no answer";
    auto second = host_state(probe.line("SAY STATE ", 2).value());
    EXPECT_TRUE(second.programs.empty());
    EXPECT_EQ(second.generation, 1u) << "a new image counts its own loads";
    EXPECT_TRUE(eventually([&] { return name_owner(launch.bus.address) == probe.pid(); }));

    // No descriptor of the old image, and no child of it, zombies included.
    const fs::path held = fs::canonical(launch.home.path / "fd-file");
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(probe.pid()) + "/fd")) {
        // A descriptor may close between listing and reading. The read then gives an empty path,
        // which differs from the held one.
        std::error_code unreadable;
        EXPECT_NE(fs::read_symlink(entry.path(), unreadable), held) << entry.path();
    }
    // The pid is unchanged, so a zombie left by the old image still has this process as its parent
    // and does not count as gone until it has been waited for.
    expect_children_gone(first, probe.pid());
    for (pid_t child : old_children)
        EXPECT_TRUE(eventually([&] { return gone(child, probe.pid()); })) << "old child " << child;

    ASSERT_TRUE(probe.child().signal(SIGTERM));
    auto status = probe.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << probe.err;
}

TEST(RunProduct, TheQuitActionKeepsItRunningAndATermEndsItWithZero) {
    Launch launch;
    Running product({bin("vantle-desktop")}, launch.env(""));
    // The product prints no probe lines, so owning the bus name serves as the sign that it is up
    // and can take the quit call.
    ASSERT_TRUE(eventually([&] { return name_owner(launch.bus.address) == product.pid(); }))
        << product.out << product.err;
    auto quit = quit_over_the_bus(launch.bus.address);
    EXPECT_TRUE(quit.status.success()) << quit.err;
    // gdbus has its answer once the action has run: the editor decides, the program keeps running.
    EXPECT_TRUE(product.running());
    EXPECT_EQ(name_owner(launch.bus.address), product.pid());
    ASSERT_TRUE(product.child().signal(SIGTERM));
    auto status = product.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << status->describe() << product.err;
}
