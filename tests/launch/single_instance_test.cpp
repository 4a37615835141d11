// The launch roads of the real application under Xvfb: a later launch hands its arguments and
// folder to the first over the session bus and ends with 0; one-link launches are routed once;
// without a bus every launch is first; the login shell's PATH reaches xdg-mime; a hanging login
// shell is given up. Each test runs its own session bus (a real dbus-daemon), so the instances
// of parallel tests never meet; the first instance is the launch probe (the product with a
// blank page), the later ones are the real vantle-desktop.

#include "base/process.hpp"
#include "support/files.hpp"
#include "support/isolated_home.hpp"
#include "support/running_program.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <thread>

namespace {

using test_support::write_program;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr auto WATCHDOG = 90s;
const std::string room_link = "vantle://join?room=0123456789abcdef0123456789abcdef&server=https://h.example";

std::string bin(const std::string& name) {
    return std::string(VANTLE_BIN_DIR) + "/" + name;
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool process_runs(pid_t pid) {
    return !test_support::process_gone(pid);
}

using Running = test_support::RunningProgram;
using test_support::PrivateBus;

// A temporary HOME with its XDG folders, and the environment of the instances.
struct Launches {
    test_support::TempDir home{"vantle-launch"};
    PrivateBus bus;
    Env env() const {
        return test_support::IsolatedHome::env_for(home.path, {{"XDG_CURRENT_DESKTOP", std::nullopt},
                                                               {"DBUS_SESSION_BUS_ADDRESS", bus.address},
                                                               {"KORVELAN_HOST_PROCESSES", "off"},
                                                               {"KORVELAN_SELF_UPDATE", "off"}});
    }
    Launches() {
        for (const char* sub : {"data", "config", "cache"})
            fs::create_directories(home.path / sub);
    }
};

// Runs a later launch to its end and gives its exit status.
base::process::Collected run_later(const Launches& launches, std::vector<std::string> arguments,
                                   const fs::path& folder) {
    arguments.insert(arguments.begin(), bin("vantle-desktop"));
    base::process::SpawnOptions options;
    options.program = arguments.front();
    options.argv = std::move(arguments);
    options.environment = launches.env();
    options.working_folder = folder.string();
    options.stdin_mode = base::process::Stdio::Null;
    auto ran = base::process::run_collect(std::move(options), WATCHDOG, 1 << 20);
    EXPECT_TRUE(ran);
    return ran ? *ran : base::process::Collected{};
}

} // namespace

TEST(SingleInstance, ALaterLaunchHandsItsFilesAndFolderToTheFirst) {
    Launches launches;
    Running first({bin("vantle-launch-probe")}, launches.env());
    ASSERT_TRUE(first.wait_line("READY")) << first.out << first.err;

    test_support::TempDir work("vantle-w");
    const fs::path folder = fs::canonical(work.path);
    std::ofstream(folder / "a.fig") << "fig";
    std::ofstream(folder / "b c.fig") << "fig";
    std::ofstream(folder / "d\xff.fig") << "fig";
    std::ofstream(folder / "-e.fig") << "fig";

    auto second = run_later(launches, {"./a.fig", "-e.fig", "b c.fig", "d\xff.fig"}, folder);
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.status.code, 0) << second.err;

    ASSERT_TRUE(first.wait_out([](const std::string& out) {
        return out.find("TAKE take_pending_open") != out.npos;
    })) << first.out
        << first.err;
    const std::string a = (folder / "a.fig").string(), bc = (folder / "b c.fig").string();
    const std::string d = (folder / "d\xef\xbf\xbd.fig").string();
    EXPECT_EQ(first.line_after("TAKE take_pending_open "),
              nlohmann::ordered_json::array({{{"path", a}, {"deepLink", false}},
                                             {{"path", bc}, {"deepLink", false}},
                                             {{"path", d}, {"deepLink", false}}})
                  .dump());
    // The grants are recorded most recent first; the first of them is the first file given.
    auto grants = nlohmann::json::parse(
        read(launches.home.path / "data/com.meadowfern.glassriver/file-grants.json"), nullptr, false);
    ASSERT_TRUE(grants.is_array() && grants.size() >= 2) << grants;
    EXPECT_EQ(grants.back(), a);
    EXPECT_NE(std::find(grants.begin(), grants.end(), bc), grants.end()) << grants;
}

TEST(SingleInstance, OneLinkLaunchesAreRoutedOnceAndTwoLinksBoth) {
    Launches launches;
    Running first({bin("vantle-launch-probe")}, launches.env());
    ASSERT_TRUE(first.wait_line("READY")) << first.out << first.err;
    test_support::TempDir work("vantle-w");
    std::ofstream(work.path / "barrier.fig") << "fig";

    EXPECT_EQ(run_later(launches, {room_link}, work.path).status.code, 0);
    EXPECT_EQ(run_later(launches, {"vantle://oauth/github?code=x"}, work.path).status.code, 0);
    EXPECT_EQ(run_later(launches, {room_link, "glassriver://oauth/gitlab?code=y"}, work.path).status.code, 0);
    // Later launches are worked in order: once this one's file is announced, the earlier ones are
    // routed entirely.
    EXPECT_EQ(run_later(launches, {"barrier.fig"}, work.path).status.code, 0);
    ASSERT_TRUE(first.wait_out([](const std::string& out) {
        return out.find("TAKE take_pending_open") != out.npos;
    })) << first.out
        << first.err;

    EXPECT_EQ(first.count("EVENT open-room-links"), 2u) << first.out;
    EXPECT_EQ(first.count("EVENT oauth-callback"), 2u) << first.out;
    EXPECT_EQ(first.count("EVENT oauth-callback {\"provider\":\"github\",\"query\":\"?code=x\"}"), 1u)
        << first.out;
    EXPECT_EQ(first.count("EVENT oauth-callback {\"provider\":\"gitlab\",\"query\":\"?code=y\"}"), 1u)
        << first.out;
    // Each room announcement took exactly the one record its launch brought.
    const std::string one_room =
        R"(TAKE take_pending_rooms [{"room":"0123456789abcdef0123456789abcdef","server":"https://h.example","pass":null}])";
    EXPECT_EQ(first.count(one_room), 2u) << first.out;
}

TEST(SingleInstance, WithoutABusEveryLaunchIsFirst) {
    Launches launches;
    Env env = launches.env();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (launches.home.path / "no-bus").string();
    Running first({bin("vantle-launch-probe")}, env);
    ASSERT_TRUE(first.wait_line("READY")) << first.out << first.err;
    Running second({bin("vantle-launch-probe")}, env);
    EXPECT_TRUE(second.wait_line("READY")) << second.out << second.err;
}

TEST(LaunchRoads, TheLoginShellsPathIsWhereXdgMimeIsFound) {
    Launches launches;
    const fs::path home = launches.home.path;
    const fs::path tools = home / "tools";
    // The user's login shell lists a PATH with a folder of its own, where xdg-mime is found.
    write_program(home / "login-shell", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                            (home / "shell-args").string() +
                                            "\"\nprintf '_SHELL_ENV_DELIMITER_PATH=" + tools.string() +
                                            ":/usr/bin:/bin\\n_SHELL_ENV_DELIMITER_'\n");
    write_program(tools / "xdg-mime", "#!/bin/sh\necho \"$*\" >> \"" + (home / "xdg-mime-calls").string() +
                                          "\"\nexec /usr/bin/xdg-mime \"$@\"\n");
    Env env = launches.env();
    env["KORVELAN_HOST_PROCESSES"] = "on";
    env["SHELL"] = (home / "login-shell").string();
    Running first({bin("vantle-launch-probe")}, env);
    ASSERT_TRUE(first.wait_line("READY")) << first.out << first.err;
    EXPECT_TRUE(first.line_after("PATH ").starts_with(tools.string() + ":/usr/bin:/bin"))
        << first.line_after("PATH ");
    EXPECT_EQ(read(home / "shell-args"),
              "-ilc\necho -n \"_SHELL_ENV_DELIMITER_\"; env; echo -n \"_SHELL_ENV_DELIMITER_\"; exit\n");

    // The schemes are registered in the background; the last one marks the end.
    auto deadline = Clock::now() + WATCHDOG;
    while (read(home / "xdg-mime-calls").find("x-scheme-handler/glassriver") == std::string::npos &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read(home / "xdg-mime-calls"),
              "default com.meadowfern.glassriver.desktop x-scheme-handler/vantle\n"
              "default com.meadowfern.glassriver.desktop x-scheme-handler/korvelan\n"
              "default com.meadowfern.glassriver.desktop x-scheme-handler/glassriver\n");
    const std::string entry = read(home / "data/applications/com.meadowfern.glassriver.desktop");
    EXPECT_NE(entry.find("Exec=\"" + fs::canonical(bin("vantle-launch-probe")).string() + "\" %u\n"),
              std::string::npos)
        << entry;
}

TEST(LaunchRoads, ThePageDoesNotWaitForASlowLoginShellAndProgramsStillGetItsPath) {
    Launches launches;
    const fs::path home = launches.home.path;
    const fs::path tools = home / "tools";
    // The start-up files hold the shell until the test lets it go, which it does only once the
    // page's first script has run.
    write_program(home / ".bash_profile", ". \"$HOME/.bashrc\"\n");
    write_program(home / ".bashrc", "while [ ! -e \"$HOME/go\" ]; do sleep 0.05; done\n"
                                    "export PATH=\"" +
                                        tools.string() + ":$PATH\"\n");
    write_program(tools / "xdg-mime", "#!/bin/sh\nprintf '%s\\n' \"$PATH\" >> \"" +
                                          (home / "xdg-mime-paths").string() +
                                          "\"\nexec /usr/bin/xdg-mime \"$@\"\n");
    Env env = launches.env();
    env["KORVELAN_HOST_PROCESSES"] = "on";
    env["SHELL"] = "/bin/bash";
    Running first({bin("vantle-launch-probe")}, env);
    ASSERT_TRUE(first.wait_line("FIRST_SCRIPT")) << first.out << first.err;
    EXPECT_EQ(first.out.find("READY"), std::string::npos) << first.out;
    write_program(home / "go", "");
    ASSERT_TRUE(first.wait_line("READY")) << first.out << first.err;
    EXPECT_TRUE(first.line_after("PATH ").starts_with(tools.string() + ":")) << first.line_after("PATH ");

    // xdg-mime, started after the answer, is found in the shell's folder and runs with its PATH.
    auto deadline = Clock::now() + WATCHDOG;
    while (read(home / "xdg-mime-paths").empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(read(home / "xdg-mime-paths").starts_with(tools.string() + ":"))
        << read(home / "xdg-mime-paths");
}

TEST(LaunchRoads, AHangingLoginShellIsGivenUpAndTheWindowOpens) {
    Launches launches;
    const fs::path home = launches.home.path;
    write_program(home / "login-shell", "#!/bin/sh\necho $$ > \"" + (home / "pids").string() +
                                            "\"\nsleep 600 &\necho $! >> \"" + (home / "pids").string() +
                                            "\"\nwait\n");
    Env env = launches.env();
    env["KORVELAN_HOST_PROCESSES"] = "on";
    env["SHELL"] = (home / "login-shell").string();
    env["VANTLE_PROBE_SHELL_LIMIT_MS"] = "1500";
    Running first({bin("vantle-launch-probe")}, env);
    ASSERT_TRUE(first.wait_line("READY")) << first.out << first.err;
    EXPECT_NE(first.err.find("[path] the login shell did not finish within 1500 ms; PATH was not imported\n"),
              std::string::npos)
        << first.err;
    std::istringstream pids(read(home / "pids"));
    for (pid_t pid; pids >> pid;) {
        auto deadline = Clock::now() + WATCHDOG;
        while (process_runs(pid) && Clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(process_runs(pid)) << "process " << pid << " of the login shell's group is left";
    }
}

TEST(LaunchRoads, WithoutXdgMimeOneLineAndTheWindowStillOpens) {
    Launches launches;
    Env env = launches.env();
    env["PATH"] = (launches.home.path / "empty").string();
    Running first({bin("vantle-launch-probe")}, env);
    ASSERT_TRUE(first.wait_line("READY")) << first.out << first.err;
    const std::string line = "[deep-link] register_all failed: xdg-mime was not found on PATH\n";
    first.wait_out([&](const std::string&) { return first.err.find(line) != std::string::npos; });
    EXPECT_NE(first.err.find(line), std::string::npos) << first.err;
}
