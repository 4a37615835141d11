// The approval commands through vantle-invoke (and probe_program_spec through
// vantle-invoke-probe) with temporary XDG folders: the file's bytes and mode, the view without
// values, keepEnv, refusals that leave the file alone, forgetting what is not there, setting an
// unreadable file aside, the launch plan of an approved server, and approvals killed at
// random moments.
#include "base/process.hpp"
#include "support/invoke.hpp"
#include "support/isolated_home.hpp"
#include "support/live_harness.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Every test gets its own temporary home, and each run starts a separate harness run on it. What
// one run leaves for the next therefore passes through the files under that home, which is how
// these tests show that an approval was really stored.
class Approvals : public ::testing::Test {
  protected:
    test_support::TempDir home{"vantle-approve"};
    // Members are initialised in declaration order, so home must stay above data, and data above
    // file.
    fs::path data = home.path / "data" / "com.meadowfern.glassriver";
    fs::path file = data / "user-mcp-servers.json";

    // Writes one JSON object per line, in call order. The tests rely on the answers keeping that
    // order: lines[i] belongs to calls[i].
    test_support::HarnessRun run(const std::vector<Json>& calls,
                                 const std::string& program = "vantle-invoke") {
        std::string input;
        for (const auto& call : calls)
            input += call.dump() + "\n";
        test_support::HarnessOptions options;
        options.program = program;
        options.home = home.path;
        return test_support::run_harness(input, options);
    }
    // A null keep leaves keepEnv out of the arguments altogether. Any other value is sent as it
    // is, which lets a test pass the integer 1 where a boolean belongs.
    static Json approve(const std::string& id, const Json& server, const Json& keep = nullptr) {
        Json args = {{"id", id}, {"server", server}};
        if (!keep.is_null())
            args["keepEnv"] = keep;
        return {{"cmd", "mcp_stdio_approve"}, {"args", args}};
    }
    static Json approval(const std::string& id) {
        return {{"cmd", "mcp_stdio_approval"}, {"args", {{"id", id}}}};
    }
    static Json forget(const std::string& id) {
        return {{"cmd", "mcp_stdio_forget"}, {"args", {{"id", id}}}};
    }
    // Gives an empty string when the file cannot be opened, so a comparison with a known text also
    // fails if the file has vanished.
    std::string bytes() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Approvals, ApproveWritesTheLayoutAndTheViewHidesValues) {
    auto first =
        run({approve("mcps-x", {{"command", "npx"}, {"env", {{"TOKEN", "s3cret"}}}}), approval("mcps-x")});
    ASSERT_EQ(first.lines.size(), 2u);
    EXPECT_EQ(first.lines[0], (Json{{"ok", nullptr}}));
    EXPECT_EQ(first.lines[1],
              (Json{{"ok", {{"command", "npx"}, {"args", Json::array()}, {"envKeys", {"TOKEN"}}}}}));
    // The secret may appear in the file only. Both streams are searched, so a log line that
    // printed it would fail here too.
    EXPECT_EQ(first.result.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(first.result.err.find("s3cret"), std::string::npos);
    // The request had no args, yet the file spells out an empty list. The text ends at the last
    // brace, without a newline.
    EXPECT_EQ(bytes(),
              "{\n  \"servers\": {\n    \"mcps-x\": {\n      \"command\": \"npx\",\n      \"args\": [],\n"
              "      \"env\": {\n        \"TOKEN\": \"s3cret\"\n      }\n    }\n  }\n}");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file holds secret values in plain text, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second JSON parser, independent of the one in the program, has to accept the file.
    auto parsed =
        test_support::run({"/usr/bin/python3", "-c",
                           "import json,sys; json.load(open(sys.argv[1])); print('ok')", file.string()});
    EXPECT_EQ(parsed.out, "ok\n");

    // The view keeps upper-case names before lower-case ones; the array form of the server reads.
    auto second = run({approve("mcps-y", {"/opt/srv", {"--stdio"}, {{"b", "1"}, {"A", "2"}}}),
                       approval("mcps-y"), approval("mcps-none")});
    // The raw output is searched because parsed objects compare equal whatever order their members
    // were printed in. The names sort by byte, so "A" (0x41) comes before "b" (0x62).
    EXPECT_NE(
        second.result.out.find(R"({"ok":{"command":"/opt/srv","args":["--stdio"],"envKeys":["A","b"]}})"),
        std::string::npos);
    // An id without an approval is answered with null, not with an error.
    EXPECT_EQ(second.lines[2], (Json{{"ok", nullptr}}));
}

TEST_F(Approvals, KeepEnvTakesTheStoredVariables) {
    auto result =
        run({approve("mcps-x", {{"command", "npx"}, {"env", {{"TOKEN", "s3cret"}, {"B", "2"}}}}),
             approve("mcps-x", {{"command", "uvx"}, {"args", {"srv"}}, {"env", {{"OTHER", "o"}}}}, true),
             approval("mcps-x"), approve("mcps-new", {{"command", "npx"}, {"env", {{"Z", "z"}}}}, true),
             approval("mcps-new")});
    ASSERT_EQ(result.lines.size(), 5u);
    // The second approval supplies the new command and arguments, but with keepEnv its own OTHER
    // is ignored and the stored B and TOKEN stay.
    EXPECT_NE(result.result.out.find(R"({"ok":{"command":"uvx","args":["srv"],"envKeys":["B","TOKEN"]}})"),
              std::string::npos);
    // With keepEnv on an id that has nothing stored, the result is an empty environment: the Z
    // sent along is dropped as well.
    EXPECT_NE(result.result.out.find(R"({"ok":{"command":"npx","args":[],"envKeys":[]}})"),
              std::string::npos);
    // The view shows names only, so the file is read to prove that the value was kept too.
    EXPECT_NE(bytes().find("\"TOKEN\": \"s3cret\""), std::string::npos);
}

TEST_F(Approvals, RefusalsLeaveTheFileByteForByte) {
    run({approve("mcps-x", {{"command", "npx"}})});
    std::string before = bytes();
    // Five of the approvals name the id that is already stored, so one accepted by mistake would
    // replace its entry and change the bytes. The last call is only a view, sent under another
    // window's label.
    auto result =
        run({approve("mcps-x", {{"command", "bash"}}),
             approve("mcps-x", {{"command", "/bin/bash"}}),
             approve("MCPS-x", {{"command", "npx"}}),
             approve("mcps-x", {{"args", Json::array()}}),
             approve("mcps-x", Json::array()),
             approve("mcps-x", {{"command", "npx"}}, 1),
             {{"cmd", "mcp_stdio_approval"}, {"args", {{"id", "mcps-x"}}}, {"label", "permission"}}});
    ASSERT_EQ(result.lines.size(), 7u);
    // A bare name has to be one of the listed launchers. A full path gets past that rule, and
    // /bin/bash in the next answer is then stopped for being a shell.
    EXPECT_EQ(result.lines[0]["error"],
              "bash cannot start a server. Use one of npx, bunx, bun, node, deno, uvx, uv, "
              "pipx, python3, python, docker, or the full path to a program.");
    EXPECT_EQ(result.lines[1]["error"], "/bin/bash is a shell; name the server's own program.");
    EXPECT_EQ(result.lines[2]["error"], "MCPS-x is not an MCP server id.");
    EXPECT_EQ(result.lines[3]["error"],
              "invalid args `server` for command `mcp_stdio_approve`: missing field `command`");
    // A server sent as an array is read by position as command, args and env, so an empty array is
    // reported by its length and not by the name of a field.
    EXPECT_EQ(result.lines[4]["error"],
              "invalid args `server` for command `mcp_stdio_approve`: invalid length 0, "
              "expected struct UserMcpServer with 3 elements");
    EXPECT_EQ(result.lines[5]["error"], "invalid args `keepEnv` for command `mcp_stdio_approve`: invalid "
                                        "type: integer `1`, expected a boolean");
    // The id is valid and approved, so the label alone causes this refusal.
    EXPECT_EQ(result.lines[6]["error"], "Only the editor starts programs.");
    EXPECT_EQ(bytes(), before);
}

TEST_F(Approvals, ForgetRemovesAndLeavesAnUnknownIdAlone) {
    auto none = run({forget("mcps-x")});
    EXPECT_EQ(none.lines[0], (Json{{"ok", nullptr}}));
    // Forgetting must not create the file just to record that nothing was there.
    EXPECT_FALSE(fs::exists(file));

    run({approve("mcps-x", {{"command", "npx"}}), approve("mcps-y", {{"command", "npx"}})});
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::string bytes_before = bytes();
    // Leaves time for the clock to move on, so that a rewrite with identical content would still
    // show up as a changed modification time below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto unknown = run({forget("mcps-z")});
    EXPECT_EQ(unknown.lines[0], (Json{{"ok", nullptr}}));
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(bytes(), bytes_before);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    auto removed = run({forget("mcps-x"), forget("mcps-y"), approval("mcps-x")});
    EXPECT_EQ(removed.lines[2], (Json{{"ok", nullptr}}));
    // Removing the last server leaves a file with an empty object; the file itself is not deleted.
    EXPECT_EQ(bytes(), "{\n  \"servers\": {}\n}");
}

TEST_F(Approvals, AnUnreadableFileIsSetAsideByTheNextApproval) {
    fs::create_directories(data);
    // The object is complete, but the text after it makes the whole file invalid JSON. The
    // temporary stream closes at the end of the statement, before the harness starts.
    std::ofstream(file) << R"({"servers":{"mcps-old":{"command":"npx"}}} trailing)";
    // Looking and forgetting treat the unreadable file as having no servers, and they answer null
    // instead of an error.
    auto looked = run({approval("mcps-old"), forget("mcps-old")});
    EXPECT_EQ(looked.lines[0], (Json{{"ok", nullptr}}));
    EXPECT_EQ(looked.lines[1], (Json{{"ok", nullptr}}));
    auto refused = run({approve("mcps-new", {{"command", "bash"}})});
    // The command is validated before the file is touched, so a refused approval does not move the
    // unreadable file away.
    EXPECT_FALSE(fs::exists(file.string() + ".unreadable"));

    auto approved = run({approve("mcps-new", {{"command", "npx"}})});
    EXPECT_EQ(approved.lines[0], (Json{{"ok", nullptr}}));
    EXPECT_NE(approved.result.err.find("[mcp] set aside an unreadable user-mcp-servers.json as " +
                                       file.string() + ".unreadable\n"),
              std::string::npos)
        << approved.result.err;
    // The new file starts empty: mcps-old is not rescued from the damaged text, which survives
    // only in the copy set aside.
    EXPECT_EQ(bytes(),
              "{\n  \"servers\": {\n    \"mcps-new\": {\n      \"command\": \"npx\",\n      \"args\": [],\n"
              "      \"env\": {}\n    }\n  }\n}");
    std::ifstream aside(file.string() + ".unreadable");
    std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, R"({"servers":{"mcps-old":{"command":"npx"}}} trailing)");
}

TEST_F(Approvals, ProgramSpecOfAnApprovedServer) {
    run({approve("mcps-x", {{"command", "npx"}, {"args", {"-y", "srv"}}, {"env", {{"TOKEN", "s3cret"}}}})});
    // Approving /bin/sh would be refused, so this file is written by hand under a temporary name
    // and moved into place once the first launch plan has been checked.
    std::ofstream(file.string() + ".tmp") << R"({"servers":{"mcps-sh":{"command":"/bin/sh"}}})";
    auto spec = [](const std::string& id) {
        return Json{{"cmd", "probe_program_spec"},
                    {"args", {{"program", {{"kind", "mcpStdio"}, {"server", id}}}}}};
    };
    auto result = run({spec("mcps-x"), spec("mcps-none")}, "vantle-invoke-probe");
    ASSERT_EQ(result.lines.size(), 2u);
    const Json& answer = result.lines[0]["ok"];
    EXPECT_EQ(answer["program"], "npx");
    EXPECT_EQ(answer["args"], (Json{"-y", "srv"}));
    EXPECT_EQ(answer["cwd"], (data / "agent-workspace").string());
    EXPECT_EQ(answer["kind"], "plain");
    std::set<std::string> names;
    for (const auto& pair : answer["env"]) {
        std::string name = pair[0];
        names.insert(name);
        // Names the test process may pass on to the server. Beyond these only PATH and the
        // approved TOKEN are allowed, so any other variable inherited from the test's environment
        // fails the check below.
        bool base = name == "HOME" || name == "LANG" || name == "TERM" || name == "USER" || name == "SHELL" ||
                    name == "LOGNAME" || name == "TMPDIR" || name.starts_with("XDG_") ||
                    name.starts_with("LC_");
        EXPECT_TRUE(base || name == "PATH" || name == "TOKEN") << name;
    }
    EXPECT_TRUE(names.contains("PATH") && names.contains("TOKEN") && names.contains("HOME"));
    EXPECT_EQ(result.lines[1]["error"], "Approve this MCP server in Settings › MCP before an agent uses it.");

    // The rename replaces the approvals file. The answer then shows that a stored command is
    // validated again at launch, and that being in the file is not enough.
    fs::rename(file.string() + ".tmp", file);
    auto shell = run({spec("mcps-sh")}, "vantle-invoke-probe");
    EXPECT_EQ(shell.lines[0]["error"], "/bin/sh is a shell; name the server's own program.");
}

TEST_F(Approvals, KilledApprovalsLeaveTheOldOrTheNewFile) {
    fs::create_directories(data);
    const Json servers[] = {{{"command", "npx"}, {"args", {"old"}}}, {{"command", "npx"}, {"args", {"new"}}}};
    run({approve("mcps-x", servers[0])});
    // Elements of a braced list are evaluated in order, so the first bytes() reads the "old" file
    // before the lambda approves "new" and reads again.
    const std::string texts[] = {bytes(), [&] {
                                     run({approve("mcps-x", servers[1])});
                                     return bytes();
                                 }()};
    // The fixed seed repeats the same series of delays, from 0 to 150 ms, though where a kill
    // lands still depends on the machine's speed.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 150000);
    for (int round = 0; round < 200; ++round) {
        test_support::LiveHarness harness(home.path, {.keep_stderr = true});
        // Even rounds write "old" and odd rounds "new", so the kills fall on changes in both
        // directions.
        ASSERT_TRUE(harness.send(approve("mcps-x", servers[round % 2])));
        harness.close_input();
        // With its input closed the program may finish before the signal is sent, which is why the
        // signal's result is ignored.
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        (void)harness.child().signal(SIGKILL);
        // Waiting for the child first means that the process is gone and cannot change the file
        // while it is being read.
        ASSERT_TRUE(harness.child().wait().has_value());
        std::string now = bytes();
        // A cut-off, empty or vanished file matches neither text. Which of the two is found does
        // not matter, since the kill may come before or after the replacement.
        ASSERT_TRUE(now == texts[0] || now == texts[1]) << "round " << round << ": " << now;
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mode is checked each round as well, so a kill must not leave a replacement that
        // others can read.
        ASSERT_EQ(st.st_mode & 0777, 0600u);
    }
}

} // namespace
