// The bridge in frames, through the probe build under Xvfb: our page framed by our own page may
// call commands; our page framed (at any depth) by a page of another origin may not.
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A site of another origin on 127.0.0.1 (port 0) whose page frames two pages of ours: one
// directly, one inside a page of ours.
class FramingSite {
  public:
    explicit FramingSite(const std::string& own_origin) {
        const std::string page = R"(<!doctype html><meta charset="utf-8"><title>Another site</title>
<iframe src=")" + own_origin + R"(/ext/inner.html#foreign"></iframe>
<iframe src=")" + own_origin + R"(/ext/middle_foreign.html"></iframe>)";
        m_server.Get("/outer.html", [page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page, "text/html");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~FramingSite() {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/outer.html"; }

  private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace

TEST(FrameChain, OnlyFramesWhoseAncestorsAreAllOursGetTheBridge) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    FramingSite foreign("vantle-app://localhost");
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_FOREIGN_URL", foreign.url()},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/shell/frame_pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    for (const char* name : {"own_chain", "foreign_chain"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;
}
