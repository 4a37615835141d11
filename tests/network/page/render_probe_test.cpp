// render_web_page and cancel_web_page_render asked for by a probe page in the window "main" of
// the real application (the probe build, under Xvfb), against a loopback page server.
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <thread>

using namespace std::chrono_literals;

TEST(RenderProbe, RendersCancelsAndBoundsFromTheEditorWindow) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    httplib::Server server;
    // Shared by the test thread, which sets it, and the server thread that is serving /stall,
    // which polls it.
    std::atomic<bool> stopping = false;
    server.Get("/p", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><title>public page</title><p>page</p>", "text/html");
    });
    // A page whose image never finishes, so the page's load never does.
    server.Get("/hang", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><title>slow</title><img src=\"/stall\">", "text/html");
    });
    server.Get("/stall", [&stopping](const httplib::Request&, httplib::Response& response) {
        // The server calls the provider again and again with the bytes sent so far: the first call
        // sends four bytes, and the next sees offset 4 and goes on to the wait.
        response.set_chunked_content_provider(
            "image/png", [&stopping](size_t offset, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write("\x89PNG", 4);
                for (int i = 0; i < 900 && !stopping && sink.is_writable(); ++i) // 90 s at most
                    std::this_thread::sleep_for(100ms);
                // False aborts the response instead of completing it, so the image never counts as
                // fully sent.
                return false;
            });
    });
    // Binding comes before the thread starts because the port the system picks goes into the
    // probe's environment below.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    // The probe must not ask for a page, nor stop() be called, before the server is listening.
    while (!server.is_running())
        std::this_thread::yield();
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/network/page/render_pages"},
                 {"VANTLE_PROBE_FOREIGN_URL", "http://127.0.0.1:" + std::to_string(port)}},
         .timeout_ms = 240000});
    // Set before stop(), since a handler still in the /stall loop would otherwise hold up the join
    // for what is left of its 90 s.
    stopping = true;
    server.stop();
    serving.join();
    // The asserts come after the join: a failed one returns from the test, and destroying a thread
    // that is still joinable ends the process.
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    // A missing report ends the test with the probe's output, while a failed one lets the
    // remaining names be checked too.
    for (const char* name :
         {"snapshot", "cancel_waiting", "cancel_running", "same_id_first", "same_id_second", "next_render",
          "limit_read", "limit_refused", "about_blank", "snapshot_throws", "snapshot_busy", "never_loads"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    std::printf("first render: %s\n", found["snapshot"].second.c_str());
    EXPECT_EQ(result.exit_code, 0) << result.err;
}
