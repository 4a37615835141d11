// The agent configuration commands through the real harness program, over a temporary home
// holding real configuration files.
#include "support/files.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using test_support::write_file;

namespace fs = std::filesystem;
using Json = nlohmann::json;

// canonical resolves links and throws when the program is missing. The merge cases expect this
// exact spelling as the command the program writes for itself.
std::string harness(const std::string& name) {
    return fs::canonical(fs::path(VANTLE_BIN_DIR) / name).string();
}

// The answer of one call, run as `program` with HOME at `home`.
Json answer(const fs::path& home, const Json& call, const std::string& program = "vantle-invoke",
            std::map<std::string, std::optional<std::string>> env = {}) {
    // One JSON line goes in and one must come back. The checks are EXPECT because gtest's ASSERT
    // needs a void function, and this one returns a value.
    auto run = test_support::run_harness(call.dump() + "\n",
                                         {.program = program, .home = home, .env = std::move(env)});
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // Any other number of lines gives a JSON string with the raw output, so the caller's
    // comparison fails and prints what was said; lines[0] on an empty list would be undefined.
    if (run.lines.size() != 1)
        return Json("no answer: " + run.result.out);
    return run.lines[0];
}

// The answer's value.
Json old_entries(const fs::path& home, std::map<std::string, std::optional<std::string>> env = {}) {
    // An answer without `ok` turns into the string "not ok", which equals no array, so an error
    // can't pass for an empty list.
    return answer(home, {{"cmd", "claude_code_old_entries"}, {"args", Json::object()}}, "vantle-invoke",
                  std::move(env))
        .value("ok", Json("not ok"));
}

// An entry the program takes for its own: its real path as the command, with the argument mcp. It
// is returned as text so that cases can splice it into raw JSON, broken JSON included.
std::string own_entry() {
    return Json({{"command", harness("vantle-invoke")}, {"args", {"mcp"}}}).dump();
}

TEST(ClaudeCodeOldEntries, Table) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        Json expected;
    };
    const std::string own = own_entry();
    // The second case lists still-quire before korvelan and expects korvelan first, and an equal
    // entry under vantle is left out. A url entry counts on port 7600 but not on 7601. The last
    // two cases each hold a valid own entry, yet a trailing comma, or one bad byte under the
    // unrelated key x, makes the whole file give an empty list.
    const Case cases[] = {
        {"no file", std::nullopt, Json::array()},
        {"both own, in order",
         R"({"mcpServers": {"still-quire": )" + own + R"(, "korvelan": )" + own + R"(, "vantle": )" + own +
             "}}",
         Json::array({"korvelan", "still-quire"})},
        {"url on port 7601", R"({"mcpServers": {"korvelan": {"url": "http://127.0.0.1:7601/mcp"}}})",
         Json::array()},
        {"url on port 7600", R"({"mcpServers": {"korvelan": {"url": "http://127.0.0.1:7600/mcp"}}})",
         Json::array({"korvelan"})},
        {"other program", R"({"mcpServers": {"still-quire": {"command": "/usr/bin/node", "args": ["mcp"]}}})",
         Json::array()},
        {"per-project entries are not read",
         R"({"projects": {"/p": {"mcpServers": {"korvelan": )" + own + "}}}}", Json::array()},
        {"syntax error", R"({"mcpServers": {"korvelan": )" + own + ",}}", Json::array()},
        {"not UTF-8", "{\"x\": \"\xFF\", \"mcpServers\": {\"korvelan\": " + own + "}}", Json::array()},
    };
    for (const auto& c : cases) {
        test_support::TempDir home;
        if (c.file)
            write_file(home.path / ".claude.json", *c.file);
        EXPECT_EQ(old_entries(home.path), c.expected) << c.name;
    }
}

TEST(ClaudeCodeOldEntries, ConfigFolderVariable) {
    test_support::TempDir home, elsewhere;
    write_file(elsewhere.path / ".claude.json", R"({"mcpServers": {"korvelan": )" + own_entry() + "}}");
    write_file(home.path / ".claude.json", R"({"mcpServers": {"still-quire": )" + own_entry() + "}}");
    // An absolute folder replaces HOME as the place to look: still-quire would show up too if both
    // files were read. The relative folder further down is ignored and HOME counts again.
    EXPECT_EQ(old_entries(home.path, {{"CLAUDE_CONFIG_DIR", elsewhere.path.string()}}),
              Json::array({"korvelan"}));
    EXPECT_EQ(old_entries(home.path, {{"CLAUDE_CONFIG_DIR", "relative/folder"}}),
              Json::array({"still-quire"}));
}

TEST(ClaudeCodeOldEntries, LinkIntoADotfilesFolder) {
    test_support::TempDir home;
    write_file(home.path / "dotfiles/claude.json", R"({"mcpServers": {"korvelan": )" + own_entry() + "}}");
    fs::create_symlink(home.path / "dotfiles/claude.json", home.path / ".claude.json");
    EXPECT_EQ(old_entries(home.path), Json::array({"korvelan"}));
}

TEST(ClaudeCodeOldEntries, FilesAtTheSizeLimit) {
    const size_t limit = 67'108'864;
    std::string head = R"({"mcpServers": {"korvelan": {"url": "http://localhost:7600/mcp"}}, "pad": ")";
    // The 2 leaves room for the closing quote and brace, so the text is valid JSON of exactly 64 *
    // 1024 * 1024 bytes.
    std::string exact = head + std::string(limit - head.size() - 2, 'a') + "\"}";
    ASSERT_EQ(exact.size(), limit);
    test_support::TempDir home;
    write_file(home.path / ".claude.json", exact);
    EXPECT_EQ(old_entries(home.path), Json::array({"korvelan"}));
    // A trailing space is still valid JSON, so only the size, now one byte over the limit, can
    // explain the empty answer.
    write_file(home.path / ".claude.json", exact + " ");
    EXPECT_EQ(old_entries(home.path), Json::array());
}

TEST(ClaudeCodeOldEntries, FifoAnswersAtOnce) {
    test_support::TempDir home;
    // ASSERT matters here: without the FIFO the file would be absent, and an absent file gives an
    // empty list as well.
    ASSERT_EQ(::mkfifo((home.path / ".claude.json").c_str(), 0600), 0);
    // Nobody writes to the FIFO: a reader that opened it plainly would hang until the
    // harness's time limit.
    EXPECT_EQ(old_entries(home.path), Json::array());
}

// The merge writes the path of the program that runs it, so with this default the expected command
// is the path of vantle-invoke-probe.
Json merge(const fs::path& home, Json args, const std::string& program = "vantle-invoke-probe") {
    return answer(home, {{"cmd", "probe_config_merge"}, {"args", std::move(args)}}, program);
}

// The whole text expected when there was no earlier content, with a final newline. The command
// gets its quotes and escapes from dump(), while `args` is pasted as it stands, so callers pass
// finished JSON with its spacing.
std::string fresh(const std::string& command, const std::string& args = R"(["mcp"])") {
    return "{\n  \"mcpServers\": {\n    \"vantle\": {\n      \"command\": " + Json(command).dump() +
           ",\n      \"args\": " + args + "\n    }\n  }\n}\n";
}

TEST(ProbeConfigMerge, EdgeCases) {
    test_support::TempDir home;
    const std::string self = harness("vantle-invoke-probe");
    struct Case {
        Json args;
        Json expected;
    };
    // Null text and an empty object both give the fresh file. A trailing comma or a comment is
    // malformed, while a null mcpServers is valid JSON but an unsafe form. New lines follow the
    // file's indent, tabs in the \r\n case. A korvelan entry that runs this program is replaced in
    // place by vantle, between a and b, and its port 7601 goes because none was asked for; one
    // that runs node stays and vantle is added after it. Port 65536 is one above the largest.
    const Case cases[] = {
        {{{"target", "claude-desktop"}, {"text", nullptr}}, {{"ok", {{"text", fresh(self)}}}}},
        {{{"target", "claude-desktop"}, {"text", "{}\n"}, {"port", 7600}},
         {{"ok", {{"text", fresh(self, R"(["mcp", "--port", "7600"])")}}}}},
        {{{"target", "claude-desktop"}, {"text", "{\"mcpServers\": null}"}},
         {{"ok", {{"refused", "unsafe-form"}}}}},
        {{{"target", "claude-desktop"}, {"text", "[]"}}, {{"ok", {{"refused", "malformed"}}}}},
        {{{"target", "claude-desktop"}, {"text", "{\"a\": 1,}"}}, {{"ok", {{"refused", "malformed"}}}}},
        {{{"target", "claude-desktop"}, {"text", "{/* c */}"}}, {{"ok", {{"refused", "malformed"}}}}},
        {{{"target", "claude-desktop"}, {"text", "{\"a\":1}"}, {"approve", true}},
         {{"ok",
           {{"text", "{\"a\":1,\n\"mcpServers\": {\n  \"vantle\": {\n    \"command\": " + Json(self).dump() +
                         ",\n    \"args\": [\"mcp\"]\n  }\n}}"}}}}},
        {{{"target", "claude-desktop"}, {"text", "{\r\n\t\"a\": 1\r\n}\r\n"}},
         {{"ok",
           {{"text", "{\r\n\t\"a\": 1,\n\t\"mcpServers\": {\n\t\t\"vantle\": {\n\t\t\t\"command\": " +
                         Json(self).dump() + ",\n\t\t\t\"args\": [\"mcp\"]\n\t\t}\n\t}\r\n}\r\n"}}}}},
        {{{"target", "claude-desktop"},
          {"text", "{\"mcpServers\": {\"a\": 1, \"korvelan\": {\"command\": " + Json(self).dump() +
                       ", \"args\": [\"mcp\", \"--port\", \"7601\"]}, \"b\": 2}}"}},
         {{"ok",
           {{"text", "{\"mcpServers\": {\"a\": 1, \"vantle\": {\n  \"command\": " + Json(self).dump() +
                         ",\n  \"args\": [\"mcp\"]\n}, \"b\": 2}}"}}}}},
        {{{"target", "claude-desktop"},
          {"text",
           "{\"mcpServers\": {\"korvelan\": {\"command\": \"/usr/bin/node\", \"args\": [\"mcp\"]}}}"}},
         {{"ok",
           {{"text", "{\"mcpServers\": {\"korvelan\": {\"command\": \"/usr/bin/node\", \"args\": "
                     "[\"mcp\"]},\n\"vantle\": "
                     "{\n  \"command\": " +
                         Json(self).dump() + ",\n  \"args\": [\"mcp\"]\n}}}"}}}}},
        {{{"target", "claude-desktop"}, {"port", 65536}}, {{"error", nullptr}}},
        {{{"target", "vscode"}}, {{"error", "unknown target vscode"}}},
    };
    for (const auto& c : cases) {
        Json got = merge(home.path, c.args);
        // A null `error` accepts any message. The contains test comes first because reading a
        // missing key from a const object is undefined.
        if (c.expected.contains("error") && c.expected["error"].is_null())
            EXPECT_TRUE(got.contains("error")) << got.dump();
        else
            EXPECT_EQ(got, c.expected) << c.args.dump();
    }
}

TEST(ProbeConfigMerge, ExecutablePathWithQuoteAndBackslash) {
    test_support::TempDir home;
    fs::path folder = home.path / "odd \"name\\";
    fs::create_directories(folder);
    fs::copy_file(harness("vantle-invoke-probe"), folder / "vantle-invoke-probe");
    fs::permissions(folder / "vantle-invoke-probe", fs::perms::owner_all);
    std::string self = (folder / "vantle-invoke-probe").string();
    auto run =
        test_support::run({self}, {.input = Json({{"cmd", "probe_config_merge"},
                                                  {"args", {{"target", "claude-desktop"}, {"text", "{}"}}}})
                                                .dump() +
                                            "\n",
                                   .env = {{"HOME", home.path.string()}}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Json got = Json::parse(run.out);
    std::string expected = fresh(self);
    // The merge keeps the ending of the text it was given: "{}" has no final newline, so the one
    // that fresh adds must go.
    expected.pop_back();
    EXPECT_EQ(got, Json({{"ok", {{"text", expected}}}}));
    // Checks the expectation itself: the quote and the backslash must appear escaped, or the
    // comparison above would prove nothing about escaping.
    EXPECT_NE(expected.find(R"(odd \"name\\/vantle-invoke-probe)"), std::string::npos);
}

} // namespace
