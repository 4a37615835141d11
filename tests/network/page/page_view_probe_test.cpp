// The page view driven from a probe page in the window "main" of the real application (the
// probe build, under Xvfb), through the test build's probe_page_view commands.
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <thread>

// Runs the probe application as a child process and judges it by the named reports parsed from its
// output, each a pass flag with a text. A loopback server plays the foreign site; it must be
// listening before the child starts, because its port goes into the child's environment.
TEST(PageViewProbe, MadeSizedWithoutBridgeAndMadeAnew) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    httplib::Server server;
    server.Get("/p", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><title>public page</title>", "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/network/page/probe_pages"},
                 {"VANTLE_PROBE_FOREIGN_URL", "http://127.0.0.1:" + std::to_string(port) + "/p"}},
         .timeout_ms = 120000});
    // Stopped and joined before the first ASSERT, which may return early: destroying a joinable
    // std::thread would terminate the whole test program.
    server.stop();
    serving.join();
    // Checked first, since a child cut off at 120 seconds would otherwise show up as missing
    // reports.
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_FALSE(found.contains("leaked")) << "a page in the view reached the command channel";
    for (const char* name : {"first_view", "size", "no_bridge", "second_view"}) {
        // Presence is asserted before found[name] is read, so a report that never came is told
        // apart from one that failed.
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
}
