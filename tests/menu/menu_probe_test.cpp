// The native menu bar on the real editor window under Xvfb, through a probe build: the page of
// tests/menu/pages reads the GTK bar, presses keys on the window and clicks items, and hears
// "menu-event" through the real command channel.
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include "base/process.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// The test itself touches no GTK: it starts the probe as a child process and judges it by the
// reports that probe_reports reads out of its standard output. VANTLE_PROBE_PAGES picks the page
// folder and with it the scenario.
TEST(MenuProbe, TheBarAboveTheEditorSendsItsClicks) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    // A report that never came stops the test and prints the whole output. One that came but
    // failed only records its text, so the remaining names are still checked.
    for (const char* name : {"structure", "height", "ctrl_n", "page_keys", "check_click", "plain_click"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    // The text after << is evaluated only when the expectation fails, so found["threw"] is looked
    // up only when there is such a report.
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(MenuProbe, TheEditorKeepsTheBarInStep) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/state_pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    // For "poisoned" the probe has probe_menu_poison, which panics while it holds the menu state's
    // lock; once the lock can no longer be had, the command answers "already poisoned" instead.
    for (const char* name :
         {"recent", "features", "accelerators", "disabled", "checked", "label", "shown", "poisoned"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    // The probe's own failure ends its call, and the run still ends well.
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(MenuProbe, APageMenuPopsUpAndSendsItsClicks) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/page_menu_pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    // The probe clicks a page menu by its resource id: it looks the menu up among the calling
    // page's resources and activates an item of the last popup, with an error as the answer when
    // either is not found.
    for (const char* name : {"page_menu", "window_menu", "reload_releases"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

namespace {

// A session bus of the test's own, so that the watcher stand-in's name is seen by this test's
// probe only; it ends with the test.
class PrivateBus {
  public:
    // Returns once the daemon's socket file is there or the wait has run out. A failure is not
    // thrown, so callers must check up() before they use the address.
    explicit PrivateBus(const fs::path& folder) : m_socket(folder / "bus") {
        // With --nofork the daemon stays the very process that was spawned, so the handle kept
        // below refers to it and not to a parent that has already exited.
        auto daemon = base::process::spawn({.program = "/usr/bin/dbus-daemon",
                                            .argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                     "--address=unix:path=" + m_socket.string()},
                                            .stdout_mode = base::process::Stdio::Null,
                                            .stderr_mode = base::process::Stdio::Null});
        if (!daemon)
            return;
        m_daemon.emplace(std::move(*daemon));
        // Waits at most 200 * 25 ms = 5 s, and goes on as soon as the socket appears.
        for (int i = 0; i < 200 && !fs::exists(m_socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    bool up() const { return fs::exists(m_socket); }
    // The same text as in the daemon's --address argument; the two must stay equal for clients to
    // find this bus.
    std::string address() const { return "unix:path=" + m_socket.string(); }

  private:
    // Lies in the caller's folder, which has to outlive the bus. The tests declare the home first,
    // so the bus is destroyed before it.
    fs::path m_socket;
    // Empty when the daemon could not be spawned.
    std::optional<base::process::Child> m_daemon;
};

// Both tray tests run the same pages with this environment; what differs is whether a watcher is
// on the bus. A log that does not exist is fine: probe_watcher_log then answers with an empty
// text.
std::map<std::string, std::optional<std::string>> tray_env(const PrivateBus& bus, const fs::path& log) {
    return {{"KORVELAN_HOST_PROCESSES", "off"},
            {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
            {"VANTLE_PROBE_WATCHER_LOG", log.string()},
            {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/tray_pages"}};
}

} // namespace

// No tray host runs headless: a StatusNotifierWatcher stand-in (tests/menu/sni_watcher.py, a
// small Gio program) takes the watcher's name and plays the host.
TEST(MenuProbe, TrayIconsOnTheBus) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    PrivateBus bus(home.path());
    ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
    const fs::path log = home.path() / "watcher.log";
    const fs::path ready = home.path() / "watcher.ready";
    auto watcher = base::process::spawn(
        {.program = "/usr/bin/python3",
         .argv = {"python3", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/sni_watcher.py", log.string(),
                  ready.string()},
         .environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
         .stdout_mode = base::process::Stdio::Null});
    ASSERT_TRUE(watcher) << watcher.error().message;
    // At most 400 * 25 ms = 10 s. The probe must not start earlier: without the name on the bus it
    // would meet the case of NoTrayWithoutAWatcher.
    for (int i = 0; i < 400 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(ready)) << "the watcher stand-in did not take its name (python3-gi is needed)";

    auto result = test_support::run({std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
                                    {.env = tray_env(bus, log), .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    ASSERT_TRUE(found.contains("tray")) << result.out << result.err;
    EXPECT_TRUE(found["tray"].first) << found["tray"].second;
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;

    // Read only after the probe has ended, so that records of the icon's removal can be in the log
    // too. Each line is one JSON value; a line that does not parse throws and fails the test.
    std::vector<nlohmann::json> records;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    // Gives a copy of the earliest record with that key, or null. Looking up a key in that
    // temporary null gives null again, so a missing "clicked" record fails the comparison with
    // "Tray item" instead of throwing.
    auto first = [&](const char* key) {
        for (const auto& r : records)
            if (r.contains(key))
                return r;
        return nlohmann::json();
    };
    const auto props = first("props")["props"];
    EXPECT_EQ(props["Id"], "t1");
    EXPECT_EQ(props["Title"], "Vantle");
    EXPECT_EQ(props["ToolTip"], "Vantle tip");
    EXPECT_EQ(props["Status"], "Active");
    EXPECT_EQ(props["ItemIsMenu"], true);
    // One pixmap of width, height and byte count: 16 * 16 pixels at 4 bytes each are 1024.
    EXPECT_EQ(props["pixmaps"], nlohmann::json::array({{16, 16, 1024}}));
    EXPECT_EQ(first("clicked")["clicked"], "Tray item");
    bool new_icon = false, passive = false;
    // Signals share one key, so first() would show just the earliest; the loop accepts them in any
    // order. A NewStatus counts only if its status is Passive. value() needs an object, so every
    // log line has to be one.
    for (const auto& r : records) {
        new_icon = new_icon || r.value("signal", "") == "NewIcon";
        passive = passive || (r.value("signal", "") == "NewStatus" && r.value("status", "") == "Passive");
    }
    EXPECT_TRUE(new_icon);
    EXPECT_TRUE(passive);
    EXPECT_EQ(first("gone")["gone"], true) << first("gone");
    int registered = 0;
    // contains() adds 0 or 1, so this counts the registrations; a third one fails the test as much
    // as a missing second.
    for (const auto& r : records)
        registered += r.contains("registered");
    EXPECT_EQ(registered, 2);
}

TEST(MenuProbe, NoTrayWithoutAWatcher) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    // A bus of its own even here: on the desktop's session bus a real watcher could answer, and
    // the result would depend on the machine.
    PrivateBus bus(home.path());
    ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
    auto result =
        test_support::run({std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
                          {.env = tray_env(bus, home.path() / "watcher.log"), .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    ASSERT_TRUE(found.contains("no_tray")) << result.out << result.err;
    // The text itself is compared, as it is the message for a desktop without a watcher.
    EXPECT_EQ(found["no_tray"].second, "This desktop shows no tray icons.");
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(MenuProbe, ADefinitionThatDoesNotReadEndsStartUp) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    const fs::path definition = home.path() / "menu.json";
    // The temporary stream is flushed and closed at the end of this statement, before the probe
    // opens the file. The entry has a label but no `items`.
    std::ofstream(definition) << "[\n  {\"label\": \"File\"}\n]\n";
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_MENU_DEFINITION", definition.string()},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    // The probe puts the definition in place before start-up builds the bar, so the bad text ends
    // the run there, with a status other than the 0 of a good run.
    EXPECT_EQ(result.exit_code, 101) << result.err;
    EXPECT_NE(result.err.find("Failed to setup app: JSON error: missing field `items` at line 2 column 19\n"),
              std::string::npos)
        << result.err;
}
