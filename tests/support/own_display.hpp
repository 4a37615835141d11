#pragma once
// An X display of the test's own, optionally managed by openbox; both end with their owner.
#include "support/subprocess.hpp"

#include "base/process.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace test_support {

// An Xvfb display of the test's own; with WindowManager::openbox, openbox manages it (focus and
// modality need a window manager, which other GUI tests on the shared display must not see).
class OwnDisplay {
  public:
    enum class WindowManager { none, openbox };

    explicit OwnDisplay(WindowManager manager) {
        // Xvfb refuses a display number whose lock another server holds; try the next one then.
        for (int n = 500 + int(::getpid() % 400), tries = 0; tries < 50 && m_name.empty(); ++n, ++tries) {
            auto server = base::process::spawn({.program = "/usr/bin/Xvfb",
                                                .argv = {"Xvfb", ":" + std::to_string(n), "-screen", "0",
                                                         "1280x1024x24", "-nolisten", "tcp"},
                                                .stdout_mode = base::process::Stdio::Null,
                                                .stderr_mode = base::process::Stdio::Null});
            if (!server)
                break;
            const auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
            for (int i = 0; i < 200; ++i) {
                auto ended = server->try_wait();
                if (!ended || *ended)
                    break;
                if (::access(socket.c_str(), F_OK) == 0 && answers(":" + std::to_string(n))) {
                    m_name = ":" + std::to_string(n);
                    m_server = std::move(*server);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (m_name.empty())
            return;
        if (manager == WindowManager::none) {
            m_ready = true;
            return;
        }
        // Up to 30 s: a loaded machine starts openbox slowly. An openbox that ends before it
        // manages the display is started again, twice at most.
        int starts = 0;
        for (int i = 0; i < 600 && !m_ready; ++i) {
            bool running = false;
            if (m_window_manager) {
                auto ended = m_window_manager->try_wait();
                running = ended && !*ended;
                if (!running) {
                    m_window_manager.reset();
                    m_problem += "openbox ended before it managed the display; ";
                }
            }
            if (!running) {
                if (starts++ == 3)
                    break;
                auto wm = base::process::spawn({.program = "/usr/bin/openbox",
                                                .argv = {"openbox", "--sm-disable"},
                                                .environment = {{"DISPLAY", m_name}},
                                                .stdout_mode = base::process::Stdio::Null,
                                                .stderr_mode = base::process::Stdio::Null});
                if (!wm) {
                    m_problem += "openbox did not start: " + wm.error().message;
                    return;
                }
                m_window_manager = std::move(*wm);
            }
            auto check = run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                             {.env = {{"DISPLAY", m_name}}, .timeout_ms = 5000});
            m_ready = check.exit_code == 0 && check.out.find("window id") != std::string::npos;
            if (!m_ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!m_ready)
            m_problem += "openbox did not manage the display within 30 s";
    }
    const std::string& name() const { return m_name; }
    bool ready() const { return m_ready; }
    // Why the display is not ready, for the test's message.
    const std::string& problem() const { return m_problem; }

  private:
    static bool answers(const std::string& display) {
        return run({"/usr/bin/xprop", "-root", "-display", display, "_NET_WM_NAME"}, {.timeout_ms = 5000})
                   .exit_code == 0;
    }

    std::string m_name;
    bool m_ready = false;
    std::string m_problem;
    // Members end in reverse order: the window manager before its server.
    std::optional<base::process::Child> m_server;
    std::optional<base::process::Child> m_window_manager;
};

} // namespace test_support
