// Runs the real vantle-invoke program with temporary HOME and XDG folders.
#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct TempHome {
    fs::path root;
    TempHome() {
        char templ[] = "/tmp/vantle-invoke-test-XXXXXX";
        root = mkdtemp(templ);
    }
    ~TempHome() { fs::remove_all(root); }
};

struct Invocation {
    test_support::RunResult result;
    std::vector<Json> lines;
};

Invocation invoke(const std::string& input, std::vector<std::string> args = {},
                  std::map<std::string, std::optional<std::string>> env = {}) {
    TempHome home;
    test_support::RunOptions options;
    options.input = input;
    options.env = {{"HOME", home.root.string()},
                   {"XDG_DATA_HOME", (home.root / "data").string()},
                   {"XDG_CACHE_HOME", (home.root / "cache").string()},
                   {"XDG_CONFIG_HOME", (home.root / "config").string()}};
    for (auto& [k, v] : env)
        options.env[k] = v;
    options.timeout_ms = 30000;
    args.insert(args.begin(), std::string(VANTLE_BIN_DIR) + "/vantle-invoke");
    Invocation inv{test_support::run(args, options), {}};
    std::istringstream out(inv.result.out);
    for (std::string line; std::getline(out, line);)
        inv.lines.push_back(Json::parse(line));
    return inv;
}

} // namespace

TEST(Invoke, AnswersInCallOrderAndRejectsUnknownNames) {
    auto inv = invoke("{\"cmd\":\"take_pending_open\",\"args\":{}}\n"
                      "{\"cmd\":\"Git_log\"}\n"
                      "\n"
                      "{\"cmd\":\"webview_version\",\"args\":{\"ignored\":1}}\n"
                      "{\"cmd\":\"take_pending_rooms\",\"bytes\":\"AAEC\",\"label\":\"permission\"}\n"
                      "not json\n");
    ASSERT_FALSE(inv.result.timed_out);
    EXPECT_EQ(inv.result.exit_code, 0) << inv.result.err;
    ASSERT_EQ(inv.lines.size(), 5u) << inv.result.out;
    EXPECT_EQ(inv.lines[0], Json::parse(R"({"ok":[]})"));
    EXPECT_EQ(inv.lines[1], Json::parse(R"({"error":"Command Git_log not found"})"));
    std::string version = inv.lines[2]["ok"].get<std::string>();
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
    EXPECT_EQ(inv.lines[3], Json::parse(R"({"ok":[]})"));
    EXPECT_TRUE(inv.lines[4]["error"].get<std::string>().starts_with("invalid input line")) << inv.lines[4];
}

TEST(Invoke, SharingFollowsTheEnvironmentOfEachRun) {
    struct Case {
        std::optional<std::string> telemetry, dnt;
        bool disabled;
    } cases[] = {
        {" False ", std::nullopt, true}, {"off", std::nullopt, false}, {"true", "1", true},
        {std::nullopt, "0", false},      {std::nullopt, "no", true},
    };
    for (const auto& c : cases) {
        auto inv = invoke("{\"cmd\":\"sharing_disabled_by_env\"}\n", {},
                          {{"KORVELAN_TELEMETRY", c.telemetry}, {"DO_NOT_TRACK", c.dnt}});
        ASSERT_EQ(inv.lines.size(), 1u) << inv.result.err;
        EXPECT_EQ(inv.lines[0], (Json{{"ok", c.disabled}}))
            << c.telemetry.value_or("-") << " " << c.dnt.value_or("-");
    }
}

TEST(Invoke, BadOptionsAreRefused) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"--label"}, {"--host-processes", "maybe"}, {"--frobnicate", "x"}}) {
        auto inv = invoke("", args);
        EXPECT_EQ(inv.result.exit_code, 2) << args[0];
        EXPECT_NE(inv.result.err.find("usage: vantle-invoke"), std::string::npos);
    }
}
