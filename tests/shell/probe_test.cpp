// The probe build end to end: the real program with the probe pages embedded, under Xvfb.
#include "foreign_site.hpp"
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include "shell/channel/command.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <fstream>

#include <map>
#include <sstream>

TEST(ProbeBuild, EveryCheckOfTheRealCommandChannelPasses) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    test_support::ForeignSite foreign("vantle-app://localhost");
    // A design file on the command line is granted (and recorded) before the page loads; a
    // stored interface scale of 150 % zooms the window.
    auto design = home.path() / "Board.fig";
    std::ofstream(design) << "fig";
    auto data_dir = home.path() / "data" / "com.meadowfern.glassriver";
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / "interface-scale") << "150";
    auto result =
        test_support::run({std::string(VANTLE_BIN_DIR) + "/vantle-probe", "--flag", design.string()},
                          {.env = {{"KORVELAN_SELF_UPDATE", "on"},
                                   {"KORVELAN_HOST_PROCESSES", "off"},
                                   {"VANTLE_PROBE_FOREIGN_URL", foreign.url()}},
                           .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    for (const char* name :
         {"capabilities", "csp", "layout", "json", "bytes", "rejection", "channel", "channel_bytes", "event",
          "foreign_frames", "unknown", "plugin_acl", "plugin_missing"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    // This build has no update feed, so self-update stays off whatever the flag says.
    EXPECT_EQ(found["capabilities"].second, R"({"selfUpdate":false,"hostProcesses":false})");
    // The window is 1280 by 800 at 150 %; the native menu bar above the web view takes a few
    // rows of the 800 (its height is the theme's).
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(found["layout"].second.c_str(), "%dx%d", &width, &height), 2)
        << found["layout"].second;
    EXPECT_EQ(width, 853);
    EXPECT_LT(height, 533);
    EXPECT_GT(height, 533 - 60);
    EXPECT_EQ(result.exit_code, 0) << result.err;

    std::ifstream grants(data_dir / "file-grants.json");
    std::stringstream text;
    text << grants.rdbuf();
    EXPECT_EQ(text.str(), shell::Json::array({design.string()}).dump());
}

// Pages from a folder under /ext/: the core modules in two windows and across a reload.
TEST(ProbePages, CoreModulesInTwoWindows) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/shell/ext_pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    for (const char* name : {"permission_heard", "targeted_not_main", "broadcast_main", "native", "unlisten",
                             "bad_name", "app", "resources", "reload"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;
}
