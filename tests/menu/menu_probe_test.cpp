// The native menu bar on the real editor window under Xvfb, through a probe build: the page of
// tests/menu/pages reads the GTK bar, presses keys on the window and clicks items, and hears
// "menu-event" through the real command channel.
#include "gui/temp_home.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::pair<bool, std::string>> reports(const std::string& out) {
    std::map<std::string, std::pair<bool, std::string>> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("PROBE "))
            continue;
        std::istringstream words(line.substr(6));
        std::string name, verdict, detail;
        words >> name >> verdict;
        std::getline(words, detail);
        found[name] = {verdict == "ok", detail.empty() ? detail : detail.substr(1)};
    }
    return found;
}

} // namespace

TEST(MenuProbe, TheBarAboveTheEditorSendsItsClicks) {
    test_support::TempHome home;
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = reports(result.out);
    for (const char* name : {"structure", "height", "ctrl_n", "page_keys", "check_click", "plain_click"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(MenuProbe, TheEditorKeepsTheBarInStep) {
    test_support::TempHome home;
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/state_pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = reports(result.out);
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
    test_support::TempHome home;
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/page_menu_pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = reports(result.out);
    ASSERT_TRUE(found.contains("page_menu")) << result.out << result.err;
    EXPECT_TRUE(found["page_menu"].first) << found["page_menu"].second;
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(MenuProbe, ADefinitionThatDoesNotReadEndsStartUp) {
    test_support::TempHome home;
    const fs::path definition = home.root() / "menu.json";
    std::ofstream(definition) << "[\n  {\"label\": \"File\"}\n]\n";
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-menu-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_MENU_DEFINITION", definition.string()},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/menu/pages"}},
         .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 101) << result.err;
    EXPECT_NE(result.err.find("Failed to setup app: JSON error: missing field `items` at line 2 column 19\n"),
              std::string::npos)
        << result.err;
}
