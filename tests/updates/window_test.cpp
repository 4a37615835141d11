// The Software Update window under Xvfb, opened from the editor window of the real program.
#include "../gui/temp_home.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

TEST(UpdaterWindow, OpensOnceKeepsItsTitleAndComesBackAfterAClose) {
    test_support::TempHome home;
    auto result = test_support::run({std::string(VANTLE_BIN_DIR) + "/vantle-updates-probe"},
                                    {.env = {{"KORVELAN_HOST_PROCESSES", "off"}}, .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    std::map<std::string, std::pair<bool, std::string>> found;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("PROBE "))
            continue;
        std::istringstream words(line.substr(6));
        std::string name, verdict, detail;
        words >> name >> verdict;
        std::getline(words, detail);
        found[name] = {verdict == "ok", detail};
    }
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    for (const char* name : {"opened", "minimum", "again", "fresh"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ":" << found[name].second;
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
}
