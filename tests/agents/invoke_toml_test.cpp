// The TOML merge and the redaction through the test build's probes, run by the real harness
// program, as the preview will call them.
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Json answer(const fs::path& home, const Json& call) {
    auto run =
        test_support::run_harness(call.dump() + "\n", {.program = "vantle-invoke-probe", .home = home});
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    if (run.lines.size() != 1)
        return Json("no answer: " + run.result.out);
    return run.lines[0];
}

std::string self() {
    return fs::canonical(fs::path(VANTLE_BIN_DIR) / "vantle-invoke-probe").string();
}

TEST(ProbeConfigMerge, Codex) {
    test_support::TempDir home;
    // The JSON quoting of a path is also a valid TOML basic string, so dump() serves here too.
    const std::string command = "command = " + Json(self()).dump();
    const std::string table = "[mcp_servers.vantle]\n" + command + "\nargs = [\"mcp\"]\n";
    const std::string approved = table + "default_tools_approval_mode = \"approve\"\n";
    // The merge takes this table for its own because the command is this program, so the case that
    // holds it expects it to vanish.
    const std::string own_korvelan =
        "[mcp_servers.korvelan]\n" + command + "\nargs = [\"mcp\", \"--port\", \"7600\"]\n";
    struct Case {
        Json args;
        // Only the value under `ok`; the loop adds the wrapper.
        Json expected;
    };
    // Missing text and empty text both give the bare table. Trailing blank lines shrink to one
    // before it, and a file with \r\n gets \r\n in the new lines too. Where the program's own
    // korvelan table and an old vantle table both stand, one table replaces the two; the old
    // approval line goes since `approve` was not given, and the comment "# end" stays. A dotted
    // key or an array of tables is refused as an unsafe form, not rewritten.
    const Case cases[] = {
        {{{"target", "codex"}}, {{"text", table}}},
        {{{"target", "codex"}, {"text", ""}, {"approve", true}}, {{"text", approved}}},
        {{{"target", "codex"}, {"text", "model = \"o3\"\n\n\n"}}, {{"text", "model = \"o3\"\n\n" + table}}},
        {{{"target", "codex"}, {"text", "a = 1\r\n"}, {"port", 7601}},
         {{"text", "a = 1\r\n\r\n[mcp_servers.vantle]\r\n" + command +
                       "\r\nargs = [\"mcp\", \"--port\", \"7601\"]\r\n"}}},
        {{{"target", "codex"},
          {"text", "a = 1\n\n" + own_korvelan +
                       "\n[mcp_servers.vantle]\ncommand = \"x\"\n"
                       "default_tools_approval_mode = \"approve\"\n\n# end\n"}},
         {{"text", "a = 1\n\n" + table + "\n# end\n"}}},
        {{{"target", "codex"}, {"text", "[mcp_servers.korvelan]\ncommand = \"/usr/bin/node\"\n"}},
         {{"text", "[mcp_servers.korvelan]\ncommand = \"/usr/bin/node\"\n\n" + table}}},
        {{{"target", "codex"}, {"text", "mcp_servers.vantle.command = \"x\"\n"}},
         {{"refused", "unsafe-form"}}},
        {{{"target", "codex"}, {"text", "[[mcp_servers]]\n"}}, {{"refused", "unsafe-form"}}},
        {{{"target", "codex"}, {"text", "[mcp_servers.vantle\n"}}, {{"refused", "malformed"}}},
        {{{"target", "codex"}, {"text", "stray\n"}}, {{"refused", "malformed"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(home.path, {{"cmd", "probe_config_merge"}, {"args", c.args}}),
                  Json({{"ok", c.expected}}))
            << c.args.dump();

    // The lines are readable but the reader rejects the text: the merge gives a text, and the
    // check the preview runs refuses it as not TOML.
    Json rejected = answer(
        home.path, {{"cmd", "probe_config_merge"}, {"args", {{"target", "codex"}, {"text", "a = \n"}}}});
    // This error sits at the top level, unlike a refusal, which comes back under `ok`. Its
    // presence is checked, not its wording.
    EXPECT_TRUE(rejected.contains("error")) << rejected.dump();
}

TEST(ProbeConfigRedact, EdgeCases) {
    test_support::TempDir home;
    // The quoted mask put in place of a hidden value. It is the same for "sk" and "1", so it does
    // not show the length, and a TOML number becomes a string.
    const std::string M = "\"\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\"";
    struct Case {
        const char* target;
        std::string text;
        Json expected;
    };
    // Env values are masked even when they look harmless, as DEBUG does, and `count` is the number
    // of masks. In args the value after --api-key is masked while both spellings of the port stay
    // readable. A top-level array, a leading byte order mark and TOML that does not parse give
    // null in place of a text.
    const Case cases[] = {
        {"claude-desktop",
         R"({"mcpServers": {"x": {"env": {"KEY": "sk", "DEBUG": "1"}}}})",
         {{"text", R"({"mcpServers": {"x": {"env": {"KEY": )" + M + R"(, "DEBUG": )" + M + "}}}}"},
          {"count", 2}}},
        {"claude-desktop",
         R"({"args": ["--port=7600", "--port", "7600", "--api-key", "k"]})",
         {{"text", R"({"args": ["--port=7600", "--port", "7600", "--api-key", )" + M + "]}"}, {"count", 1}}},
        {"codex",
         "[mcp_servers.vantle.env]\nA = 1\n[mcp_servers.other.env]\nB = 2\n",
         {{"text", "[mcp_servers.vantle.env]\nA = " + M + "\n[mcp_servers.other.env]\nB = " + M + "\n"},
          {"count", 2}}},
        {"codex", " \n\n", {{"text", " \n\n"}, {"count", 0}}},
        {"claude-desktop", "[]", nullptr},
        {"claude-desktop", "\xEF\xBB\xBF{}", nullptr},
        {"codex", "a = = 1\n", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(home.path, {{"cmd", "probe_config_redact"},
                                     {"args", {{"target", c.target}, {"text", c.text}}}}),
                  Json({{"ok", c.expected}}))
            << c.text;
}

} // namespace
