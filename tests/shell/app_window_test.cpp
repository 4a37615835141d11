// The product under Xvfb: vantle-desktop opens exactly one window, "Vantle", 1280 by 800.
#include "support/isolated_home.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The top-level windows of vantle-desktop named "Vantle" with their sizes, from xwininfo. Other
// GUI tests may show windows on the same display at the same time; their class differs.
std::vector<std::string> vantle_windows() {
    auto tree = test_support::run({"/usr/bin/xwininfo", "-root", "-children"}, {.timeout_ms = 10000});
    std::vector<std::string> sizes;
    std::regex line(R"re("Vantle": \("vantle-desktop" [^)]*\)\s+(\d+x\d+)\+)re");
    std::smatch m;
    std::string out = tree.out;
    while (std::regex_search(out, m, line)) {
        sizes.push_back(m[1]);
        out = m.suffix();
    }
    return sizes;
}

} // namespace

TEST(AppWindow, OpensTheMainWindowWithItsTitleAndSize) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string program = std::string(VANTLE_BIN_DIR) + "/vantle-desktop";
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Watchdog: poll for the window for at most a minute.
    std::vector<std::string> windows;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
        windows = vantle_windows();
        if (!windows.empty())
            break;
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited && !windows.empty()) {
        // Give the page a moment to paint, then keep a picture of the screen for the log.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::string picture = std::string(VANTLE_BIN_DIR) + "/app_window.png";
        auto shot = test_support::run({"/usr/bin/import", "-window", "root", picture}, {.timeout_ms = 20000});
        std::printf("screenshot of the window: %s (%s)\n", picture.c_str(),
                    shot.exit_code == 0 ? "taken" : "failed");
        windows = vantle_windows();
    }
    if (!exited) {
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
    }
    ASSERT_FALSE(exited) << "vantle-desktop ended early with status " << status;
    EXPECT_EQ(windows, std::vector<std::string>{"1280x800"});
}
