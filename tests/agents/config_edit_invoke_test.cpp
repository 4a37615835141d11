// The agent configuration preview, write and Cursor link through the real harness program, over
// a temporary home; Python's own readers judge the written files.
#include "support/files.hpp"
#include "support/invoke.hpp"
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include "base/crypto.hpp"
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using test_support::read_file;
using test_support::write_file;

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Lowercase hex SHA-256 of the text: the form in which the preview reports a file's digest and the
// write command takes it back.
std::string digest(const std::string& text) {
    return base::crypto::hex_lower(base::crypto::sha256(text));
}

// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky, so a private file compares equal to 0600.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Starts a harness process, sends one command as a JSON line and returns the answer line. Each
// call is a new process, so state passes between calls through the files under `home`. If there is
// not exactly one line, the result is a JSON string; it has no "ok" member, so the caller's check
// fails and prints the output.
Json call(const fs::path& home, const std::string& cmd, const Json& args,
          std::map<std::string, std::optional<std::string>> env = {}) {
    auto run = test_support::run_harness(Json{{"cmd", cmd}, {"args", args}}.dump() + "\n",
                                         {.home = home, .env = std::move(env)});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    if (run.lines.size() != 1)
        return Json("no answer: " + run.result.out);
    return run.lines[0];
}

// Python's json or tomllib reads the file.
bool python_reads(const fs::path& path, const std::string& module) {
    // tomllib.load needs a file opened in binary mode, hence 'rb'. The path travels as an argument
    // and is never pasted into the script, so it needs no quoting.
    std::string load = module == "json" ? "import json; json.load(open(sys.argv[1]))"
                                        : "import tomllib; tomllib.load(open(sys.argv[1], 'rb'))";
    auto run = test_support::run({"/usr/bin/python3", "-c", "import sys; " + load, path.string()});
    return run.exit_code == 0;
}

fs::path claude_file(const fs::path& home) {
    return home / "config/Claude/claude_desktop_config.json";
}
fs::path codex_file(const fs::path& home) {
    return home / ".codex/config.toml";
}

TEST(AgentConfigInvoke, MissingFilePreviewThenWrite) {
    test_support::TempDir home;
    for (std::string target : {"claude-desktop", "codex"}) {
        auto preview = call(home.path, "agent_config_preview", {{"target", target}, {"port", 7600}});
        ASSERT_TRUE(preview.contains("ok")) << preview;
        EXPECT_EQ(preview["ok"]["exists"], false);
        // An empty digest stands for a file that does not exist; the write below hands the same
        // empty string back.
        EXPECT_EQ(preview["ok"]["digest"], "");
        for (const auto& line : preview["ok"]["outcome"]["asked"]["diff"])
            EXPECT_EQ(line["kind"], "add") << target;
        auto written = call(home.path, "agent_config_write",
                            {{"target", target}, {"port", 7600}, {"approve", false}, {"digest", ""}});
        ASSERT_TRUE(written.contains("ok")) << written;
        // There was no earlier file, so there is nothing to back up.
        EXPECT_TRUE(written["ok"]["backup"].is_null());
    }
    EXPECT_TRUE(python_reads(claude_file(home.path), "json"));
    EXPECT_TRUE(python_reads(codex_file(home.path), "toml"));
}

TEST(AgentConfigInvoke, PrivateCodexFileWithASecret) {
    test_support::TempDir home;
    const std::string old_text =
        "# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"tool\"\n\n"
        "[mcp_servers.other.env]\nAPI_TOKEN = \"sk-very-secret\"\n";
    // The file starts out private, so the mode checks below show that both the backup and the
    // rewritten file keep 0600.
    write_file(codex_file(home.path), old_text, 0600);
    auto preview = call(home.path, "agent_config_preview", {{"target", "codex"}});
    ASSERT_TRUE(preview.contains("ok")) << preview;
    // The search covers the whole answer, so the secret must not turn up in any field, not just
    // the diff lines.
    EXPECT_EQ(preview.dump().find("sk-very-secret"), std::string::npos);
    const auto& outcome = preview["ok"]["outcome"];
    EXPECT_EQ(outcome["hidden"], true);
    EXPECT_TRUE(outcome["approved"].is_object());
    EXPECT_EQ(outcome["approvesAlready"], false);
    // The digest is taken over the file's real text, secret included, and not over the masked
    // form.
    EXPECT_EQ(preview["ok"]["digest"], digest(old_text));

    auto written = call(home.path, "agent_config_write",
                        {{"target", "codex"}, {"approve", true}, {"digest", preview["ok"]["digest"]}});
    ASSERT_TRUE(written.contains("ok")) << written;
    fs::path backup = written["ok"]["backup"].get<std::string>();
    EXPECT_EQ(read_file(backup), old_text);
    EXPECT_EQ(mode_of(backup), 0600u);
    EXPECT_EQ(mode_of(codex_file(home.path)), 0600u);
    auto text = read_file(codex_file(home.path));
    EXPECT_TRUE(text.starts_with(old_text)) << "every byte outside the entry stays";
    EXPECT_TRUE(python_reads(codex_file(home.path), "toml"));
    // After a successful write no temporary file may remain beside the configuration.
    for (const auto& entry : fs::directory_iterator(codex_file(home.path).parent_path()))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();

    // The entry was written with `approve` set, so a fresh preview has to find the approval in the
    // file.
    auto again = call(home.path, "agent_config_preview", {{"target", "codex"}});
    EXPECT_EQ(again["ok"]["outcome"]["approvesAlready"], true);
}

TEST(AgentConfigInvoke, ArgumentsAreChecked) {
    test_support::TempDir home;
    struct Case {
        std::string cmd;
        Json args;
        std::string error;
    };
    // Covers an unknown target, a port of 70000, which is above the 65535 a u16 can hold, and a
    // missing required key. The messages are compared whole, so a change of wording fails here.
    const Case cases[] = {
        {"agent_config_preview",
         {{"target", "cursor"}},
         "invalid args `target` for command `agent_config_preview`: unknown variant `cursor`, expected "
         "`claude-desktop` or `codex`"},
        {"agent_config_preview",
         {{"target", "codex"}, {"port", 70000}},
         "invalid args `port` for command `agent_config_preview`: invalid value: integer `70000`, expected "
         "u16"},
        {"agent_config_write",
         {{"target", "codex"}, {"digest", ""}},
         "invalid args `approve` for command `agent_config_write`: command agent_config_write missing "
         "required key "
         "approve"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(home.path, c.cmd, c.args), Json({{"error", c.error}})) << c.cmd;
}

TEST(AgentConfigInvoke, CursorLinkReachesTheOpener) {
    test_support::TempDir home, bin;
    auto log = home.path / "opened";
    // This script is found as xdg-open because its folder comes first on PATH. It writes its
    // argument without a line feed, so the log holds exactly the link.
    write_file(bin.path / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + log.string() + "\n", 0755);
    auto answer = call(home.path, "open_cursor_install", {{"port", 7600}},
                       {{"PATH", bin.path.string() + ":" + std::getenv("PATH")}});
    ASSERT_EQ(answer, Json({{"ok", nullptr}}));
    // Polls up to 100 times at 50 ms, about five seconds, for the log to appear.
    for (int i = 0; i < 100 && !fs::exists(log); ++i) // the opener runs detached
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto link = read_file(log);
    const std::string head = "cursor://anysphere.cursor-deeplink/mcp/install?name=vantle&config=";
    ASSERT_TRUE(link.starts_with(head)) << link;
    auto encoded = link.substr(head.size());
    // The base64 characters plus, slash and equals must be percent-encoded in the query, or a form
    // decoder would read a plus as a space.
    EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
    // The parser takes key=value pairs, so the value is put behind a throwaway key "c" and read
    // back from the first pair.
    auto base64 = base::url::parse_form_urlencoded("c=" + encoded).at(0).second;
    auto decoded = base::crypto::base64_decode_strict(base64);
    ASSERT_TRUE(decoded);
    // The link must name the running harness program by its canonical path, and the port becomes
    // the string "7600" in the argument list.
    auto exe = fs::canonical(fs::path(VANTLE_BIN_DIR) / "vantle-invoke").string();
    EXPECT_EQ(*decoded, R"({"command":")" + exe + R"(","args":["mcp","--port","7600"]})");
}

// However a write is cut short, the file holds the old text or the new one, byte for byte.
TEST(AgentConfigInvoke, KilledWritesNeverLeaveABrokenFile) {
    test_support::TempDir home;
    auto file = claude_file(home.path);
    write_file(file, "{\n  \"theme\": \"dark\"\n}\n");
    // The two texts the writes alternate between.
    std::string texts[2];
    // The two writes differ in the port, 7600 and then 7601, and each gives the digest of the file
    // as it stands. The resulting bytes are recorded, so the loop below can compare whole files.
    for (int i = 0; i < 2; ++i) {
        auto written = call(home.path, "agent_config_write",
                            {{"target", "claude-desktop"},
                             {"port", 7600 + i},
                             {"approve", false},
                             {"digest", digest(read_file(file))}});
        ASSERT_TRUE(written.contains("ok")) << written;
        texts[i] = read_file(file);
    }
    // The fixed seed repeats the same series of delays, though where a kill lands still depends on
    // scheduling.
    std::mt19937 random(12345);
    for (int run = 0; run < 200; ++run) {
        test_support::LiveHarness harness(home.path.string());
        // The first answer says the harness is up; the writes behind it are cut at a random moment.
        int now = read_file(file) == texts[0] ? 0 : 1;
        // Asks for the text the file does not hold now, with the digest of the one it does hold.
        auto first = harness.call("agent_config_write", {{"target", "claude-desktop"},
                                                         {"port", 7600 + (1 - now)},
                                                         {"approve", false},
                                                         {"digest", digest(texts[now])}});
        ASSERT_TRUE(first.answer.contains("ok")) << first.answer;
        now = 1 - now;
        // Sends twenty writes without waiting for answers. Each is built as if the one before it
        // had succeeded, so `now` flips at every step: at 0 it asks for port 7601 with the digest
        // of texts[0], at 1 for port 7600 with that of texts[1].
        for (int k = 0; k < 20; ++k, now = 1 - now)
            harness.send({{"cmd", "agent_config_write"},
                          {"args",
                           {{"target", "claude-desktop"},
                            {"port", 7600 + (1 - now)},
                            {"approve", false},
                            {"digest", digest(texts[now])}}}});
        // Waits from 0 to 19999 microseconds, so the kill can fall at different points in the
        // queue.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        harness.kill();
        auto text = read_file(file);
        // How many writes finished is unknown, so either text is accepted, but a truncated or
        // mixed one is not.
        ASSERT_TRUE(text == texts[0] || text == texts[1]) << "run " << run << ": " << text;
        // Backups and temporaries left by the cut writes are not the file; clear them away.
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path() != file)
                fs::remove(entry.path());
    }
}

} // namespace
