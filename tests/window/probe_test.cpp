// The window and webview modules end to end: the probe build shows the pages of
// tests/window/pages on a display of the test's own with openbox managing the windows (minimising,
// maximising and placing need a window manager), and the pages drive several windows through the real command
// channel.
#include "support/isolated_home.hpp"
#include "support/own_display.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include "base/process.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

// A page of another origin on 127.0.0.1 (port 0) that says whether it found the command bridge.
class PlainSite {
  public:
    PlainSite() {
        m_server.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><meta charset="utf-8"><script>
  fetch("/seen?bridge=" + (window.__SHELL_IPC__ ? "present" : "absent"));
</script>)",
                            "text/html");
        });
        m_server.Get("/seen", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_seen = req.get_param_value("bridge");
            m_visits++;
            res.set_content("", "text/plain");
        });
        // Lets the probe page wait until this page has been seen before it ends the run.
        m_server.Get("/visits", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_content(std::to_string(m_visits.load()), "text/plain");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PlainSite() {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/page.html"; }
    std::string seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    int visits() const { return m_visits; }

  private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_seen;
    std::atomic<int> m_visits = 0;
};

} // namespace

TEST(ProbePages, WindowsAndWebViewsInSeveralWindows) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    PlainSite site;
    test_support::OwnDisplay display(test_support::OwnDisplay::WindowManager::openbox);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(display.ready()) << "openbox is needed: scripts/install-deps installs it; "
                                 << display.problem();
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
        {.env = {{"DISPLAY", display.name()},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_FOREIGN_URL", site.url()},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/window/pages"}},
         .timeout_ms = 180000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    for (const char* name :
         {"permission_created", "permission_set_size", "permission_refusals",  "permission_admitted",
          "hidden_then_shown",  "page_view_not_shown", "permission_hide_show", "permission_closed",
          "main_minimize",      "main_refusals",       "main_toggle_maximize", "main_decorations",
          "main_queries",       "options_refused",     "options_applied",      "options_destroyed",
          "chat_own",           "chat_plugins",        "updater_acl",          "updater_closed",
          "web_addresses",      "unknown_label"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The window of a web address loaded its page, and that page had no bridge.
    EXPECT_GE(site.visits(), 1);
    EXPECT_EQ(site.seen(), "absent");
}
