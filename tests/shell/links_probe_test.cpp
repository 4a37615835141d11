// External links and touchpad pinches on the real editor window under Xvfb, through a probe
// build. The desktop launcher is a recording stand-in first on PATH, so no browser opens. A
// touchpad cannot be attached to Xvfb, so the pinch is a synthetic GdkEventTouchpadPinch put on
// the real web view widget's "event" signal, where GTK would deliver a real one.
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The argv line of each record the stand-in launcher wrote.
std::multiset<std::string> launched(const fs::path& records) {
    std::multiset<std::string> found;
    for (const auto& entry : fs::directory_iterator(records)) {
        if (entry.path().extension() != ".rec")
            continue;
        std::ifstream in(entry.path());
        std::string line;
        std::getline(in, line);
        found.insert(line);
    }
    return found;
}

} // namespace

TEST(LinksProbe, PinchesReachTheEditorAndNewWindowsOpenInTheDesktop) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    const fs::path bin = home.path() / "bin";
    const fs::path records = home.path() / "records";
    fs::create_directories(bin);
    fs::create_directories(records);
    fs::copy_file(fs::path(VANTLE_BIN_DIR) / "opener-stub", bin / "xdg-open");
    const char* path = std::getenv("PATH");
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-links-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
                 {"OPENER_RECORD_DIR", records.string()},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/shell/links_pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    for (const char* name : {"pinch", "links"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;

    EXPECT_EQ(launched(records), (std::multiset<std::string>{"argv=xdg-open|https://example.com/blank",
                                                             "argv=xdg-open|https://example.com/x"}));
    // The web engine hands over the address it parsed, so the host's path "/" is written.
    EXPECT_NE(result.err.find("[opener] ftp://x/: The link does not open in a browser\n"), std::string::npos)
        << result.err;
}
