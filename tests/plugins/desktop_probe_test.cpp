// Dialogs and clipboard text end to end: the probe build shows the pages of
// tests/plugins/desktop_pages on a display of the test's own with openbox. The page's calls go
// through the real command channel to GTK's real file chooser and message boxes. The probe's
// dialog controls answer most dialogs through GTK's own API; for the ones a user types into,
// the page first waits until the dialog has the keyboard focus and then asks this test's driver
// (an HTTP server on 127.0.0.1) for real keystrokes through xdotool. The driver also reads and
// sets the X clipboard with xclip and reads file-grants.json.
#include "plugins/desktop_env.hpp"
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include "base/process.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The page's hands on the desktop.
class Driver {
  public:
    Driver(std::string display, fs::path folder, fs::path grants)
        : m_display(std::move(display)), m_folder(std::move(folder)), m_grants(std::move(grants)) {
        m_server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
        // What the page asked for, shown when the test fails.
        m_server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "driver: %s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
        });
        m_server.Get("/folder", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_folder.string(), "text/plain");
        });
        m_server.Get("/grants", [this](const httplib::Request&, httplib::Response& res) {
            std::ifstream in(m_grants);
            std::stringstream text;
            text << in.rdbuf();
            res.set_content(text.str(), "text/plain");
        });
        // The dialog has the focus (the page waited for it): ctrl+L opens the location field.
        m_server.Get("/type", [this](const httplib::Request& req, httplib::Response& res) {
            std::string log = x({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+l"});
            log += x({"/usr/bin/xdotool", "type", "--delay", "20", "--", req.get_param_value("path")});
            log += x({"/usr/bin/xdotool", "key", "Return"});
            res.set_content(log, "text/plain");
        });
        m_server.Get("/key", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(x({"/usr/bin/xdotool", "key", req.get_param_value("name")}), "text/plain");
        });
        m_server.Get("/xclip-out", [this](const httplib::Request& req, httplib::Response& res) {
            auto r = test_support::run(
                {"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", req.get_param_value("target")},
                {.env = {{"DISPLAY", m_display}}, .timeout_ms = 20000});
            res.set_content(r.out, "text/plain; charset=utf-8");
        });
        m_server.Post("/xclip-in", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(set_clipboard(req.get_param_value("target"), req.body), "text/plain");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~Driver() {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

  private:
    // A run's failure, for the page's report; nothing when it went well.
    std::string x(const std::vector<std::string>& argv) {
        auto r = test_support::run(argv, {.env = {{"DISPLAY", m_display}}, .timeout_ms = 20000});
        return r.exit_code == 0 ? "" : argv[1] + " failed: " + r.err;
    }

    // xclip takes the selection and stays in the background to serve it, until someone else
    // takes it or the display ends; its parent exits once it holds the selection.
    std::string set_clipboard(const std::string& target, const std::string& data) {
        const fs::path file = m_folder.parent_path() / "clip.in";
        std::ofstream(file, std::ios::binary) << data;
        auto child = base::process::spawn(
            {.program = "/usr/bin/xclip",
             .argv = {"xclip", "-selection", "clipboard", "-t", target, "-i", file.string()},
             .environment = {{"DISPLAY", m_display}},
             .stdout_mode = base::process::Stdio::Null,
             .stderr_mode = base::process::Stdio::Null});
        if (!child)
            return "xclip did not start: " + child.error().message;
        auto status = child->wait_for(std::chrono::seconds(20));
        if (!status || !*status)
            return "xclip did not finish";
        if (!(*status)->success())
            return "xclip failed: " + (*status)->describe();
        // The selection is xclip's once its owner offers the new target.
        for (int i = 0; i < 100; ++i) {
            auto targets =
                test_support::run({"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"},
                                  {.env = {{"DISPLAY", m_display}}, .timeout_ms = 5000});
            if (targets.out.find(target) != std::string::npos)
                return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "xclip never offered " + target;
    }

    std::string m_display;
    fs::path m_folder;
    fs::path m_grants;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

TEST(DesktopPluginsProbe, DialogsAndClipboardFromAPage) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    test_support::OwnDisplay display(test_support::OwnDisplay::WindowManager::openbox);
    ASSERT_TRUE(display.ready()) << "Xvfb and openbox are needed: scripts/install-deps installs them; "
                                 << display.problem();

    // The files the dialogs choose, below the temporary home.
    const fs::path folder = home.path() / "choices";
    fs::create_directories(folder / "deep/one/two");
    fs::create_directories(folder / "flat");
    std::ofstream(folder / "a.txt") << "a";
    std::ofstream(folder / "b.txt") << "b";
    std::ofstream(folder / "deep/one/two/file.txt") << "two levels down";
    const fs::path grants = home.path() / "data/com.meadowfern.glassriver/file-grants.json";

    Driver driver(display.name(), folder, grants);
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
        {.env = {{"DISPLAY", display.name()},
                 {"KORVELAN_HOST_PROCESSES", "off"},
                 // The chooser lists local files only: no GVfs daemon is started for it.
                 {"GIO_USE_VFS", "local"},
                 {"GTK_USE_PORTAL", std::nullopt},
                 {"VANTLE_PROBE_FOREIGN_URL", driver.url()},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/plugins/desktop_pages"}},
         .timeout_ms = std::getenv("DESKTOP_PROBE_TIMEOUT_MS")
                           ? std::atoi(std::getenv("DESKTOP_PROBE_TIMEOUT_MS"))
                           : 240000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;

    auto found = test_support::probe_reports(result.out);
    for (const char* name :
         {"dialog_open_typed", "dialog_escape", "dialog_message_return", "dialog_open_multiple",
          "dialog_open_folder_recursive", "dialog_open_folder", "dialog_save", "dialog_two_at_once",
          "dialog_message_labels", "dialog_bad_input", "clipboard_accented", "clipboard_empty",
          "clipboard_large", "clipboard_html", "clipboard_image_only"}) {
        auto it = found.find(name);
        ASSERT_NE(it, found.end()) << name << " did not report\n" << result.out << result.err;
        EXPECT_TRUE(it->second.first) << name << ": " << it->second.second;
    }
    EXPECT_EQ(found.count("threw"), 0u) << result.out;
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

} // namespace
