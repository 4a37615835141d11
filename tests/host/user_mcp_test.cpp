// A person's stdio MCP servers: the validation table, server ids, program names, the file's
// exact layout, reading it back (malformed forms included), setting an unreadable file aside
// and the launch plan of an approved server.
#include "host/user_mcp/approvals.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace um = vantle::host::user_mcp;
using um::UserMcpServer;

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// Counting from 100 keeps the names distinct, valid and equally long: 33 variables run from V100
// to V132.
std::map<std::string, std::string> variables(size_t n) {
    std::map<std::string, std::string> env;
    for (size_t i = 0; i < n; ++i)
        env["V" + std::to_string(100 + i)] = "x";
    return env;
}

// The refusal quotes this list word for word, so adding or reordering a launcher in the validator
// means changing it here too.
const std::string launchers = "npx, bunx, bun, node, deno, uvx, uv, pipx, python3, python, docker";

// Each server is given as command, arguments and variables. Limits are tested in pairs, the
// largest accepted size and one step beyond, and a refusal is compared as a whole sentence because
// it names the offending part.
TEST(UserMcpValidation, Table) {
    struct Row {
        UserMcpServer server;
        std::string refusal; // empty: accepted
    };
    const std::string command_form = "Enter the program that starts the server, such as npx.";
    const std::string arguments = "The server has too many or too long arguments.";
    // 64 arguments of 4096 bytes reach both limits at once and are accepted. One more short
    // argument then breaks the count alone, and a single one of 4097 bytes breaks the length
    // alone.
    std::vector<std::string> many(64, repeat('a', 4096));
    std::vector<std::string> too_many = many;
    too_many.push_back("-e");
    // A slash plus 4095 letters is the longest accepted command, 4096 bytes. Strings with a zero
    // byte are built with an explicit length, since a plain literal would end at that byte.
    // Evaluation options depend on the program: -c is refused for python3 but accepted for npx,
    // and eval is refused for deno only as the first argument. Reserved variable names are refused
    // in any case, while near misses such as LDX pass. With "b c" and "a.b" both invalid, the
    // sorted map puts "a.b" first, so that one is named.
    const std::vector<Row> rows = {
        {{"npx", {}, {}}, ""},
        {{"/" + repeat('a', 4095), {}, {}}, ""},
        {{"/" + repeat('a', 4096), {}, {}}, command_form},
        {{"", {}, {}}, command_form},
        {{" npx", {}, {}}, command_form},
        {{"npx\t", {}, {}}, command_form},
        {{"/usr/bin/x\xc2\xa0", {}, {}}, command_form},
        {{std::string("/bin/a\0b", 8), {}, {}}, command_form},
        {{"NPX", {}, {}},
         "NPX cannot start a server. Use one of " + launchers + ", or the full path to a program."},
        {{"./npx", {}, {}},
         "./npx cannot start a server. Use one of " + launchers + ", or the full path to a program."},
        {{"bash", {}, {}},
         "bash cannot start a server. Use one of " + launchers + ", or the full path to a program."},
        {{"/bin/bash", {}, {}}, "/bin/bash is a shell; name the server's own program."},
        {{"/bin/BASH", {}, {}}, "/bin/BASH is a shell; name the server's own program."},
        {{"/x/bash.exe", {}, {}}, "/x/bash.exe is a shell; name the server's own program."},
        {{"/bash/", {}, {}}, "/bash/ is a shell; name the server's own program."},
        {{"/opt/tools/CMD.EXE", {}, {}}, "/opt/tools/CMD.EXE is a shell; name the server's own program."},
        {{"/usr/bin/env", {}, {}}, "/usr/bin/env is a shell; name the server's own program."},
        {{"/usr/bin/bashful", {}, {}}, ""},
        {{"/usr/local/bin/npx", {}, {}}, ""},
        {{"npx", many, {}}, ""},
        {{"npx", too_many, {}}, arguments},
        {{"npx", {repeat('a', 4097)}, {}}, arguments},
        {{"npx", {std::string("a\0", 2)}, {}}, arguments},
        {{"node", {"server.js", "--eval=1"}, {}},
         "--eval=1 runs code written into the command line; point the server at its package or file."},
        {{"node", {"-pe"}, {}}, ""},
        {{"/usr/local/bin/node", {"-p"}, {}},
         "-p runs code written into the command line; point the server at its package or file."},
        {{"bun", {"--print=x"}, {}},
         "--print=x runs code written into the command line; point the server at its package or file."},
        {{"python3", {"-c", "print(1)"}, {}},
         "-c runs code written into the command line; point the server at its package or file."},
        {{"python3", {"-m", "server"}, {}}, ""},
        {{"deno", {"eval", "1"}, {}},
         "eval runs code written into the command line; point the server at its package or file."},
        {{"deno", {"repl"}, {}},
         "repl runs code written into the command line; point the server at its package or file."},
        {{"deno", {"run", "eval"}, {}}, ""},
        {{"npx", {"-c", "x"}, {}}, ""},
        {{"npx", {}, variables(32)}, ""},
        {{"npx", {}, variables(33)}, "The server has too many environment variables."},
        {{"npx", {}, {{"path", "x"}}}, "path changes how programs start, so a server cannot set it."},
        {{"npx", {}, {{"Path", "x"}}}, "Path changes how programs start, so a server cannot set it."},
        {{"npx", {}, {{"ld_preload", "x"}}},
         "ld_preload changes how programs start, so a server cannot set it."},
        {{"npx", {}, {{"VANTLE_MCP_ROOT", "x"}}},
         "VANTLE_MCP_ROOT changes how programs start, so a server cannot set it."},
        {{"npx", {}, {{"LDX", "x"}, {"NODE_PATHS", "y"}}}, ""},
        {{"npx", {}, {{repeat('A', 128), "x"}}}, ""},
        {{"npx", {}, {{repeat('A', 129), "x"}}}, repeat('A', 129) + " is not an environment variable name."},
        {{"npx", {}, {{"1ABC", "x"}}}, "1ABC is not an environment variable name."},
        {{"npx", {}, {{"A-B", "x"}}}, "A-B is not an environment variable name."},
        {{"npx", {}, {{"b c", "x"}, {"a.b", "y"}}}, "a.b is not an environment variable name."},
        {{"npx", {}, {{"A", repeat('v', 4096)}}}, ""},
        {{"npx", {}, {{"A", repeat('v', 4097)}}}, "The value of A is too long."},
        {{"npx", {}, {{"A", std::string("v\0", 2)}}}, "The value of A is too long."},
    };
    for (const auto& row : rows) {
        // The command labels a failing row, cut to 40 characters because some are thousands long.
        SCOPED_TRACE(row.server.command.substr(0, 40));
        auto valid = um::validate_server(row.server);
        if (row.refusal.empty())
            EXPECT_TRUE(valid.has_value()) << valid.error();
        else
            EXPECT_EQ(valid ? std::string("accepted") : valid.error().message, row.refusal);
    }
}

TEST(UserMcpValidation, ProgramNames) {
    // The name is the last path component in lower case, without an ending such as .exe or .bat. A
    // trailing slash and "." components are skipped, so "/a/./b/." gives "b". Paths with no such
    // component, "/" and "/a/..", come back whole, and ".exe" leaves an empty name.
    const std::pair<const char*, const char*> rows[] = {
        {"/usr/bin/Node", "node"},
        {"/x/bash.exe", "bash"},
        {"/bash/", "bash"},
        {"/", "/"},
        {"/a/..", "/a/.."},
        {"/a/./b/.", "b"},
        {"run.bat", "run"},
        {".exe", ""},
        {"x.EXE", "x"},
        {"npx", "npx"},
    };
    for (const auto& [command, name] : rows)
        EXPECT_EQ(um::program_name(command), name) << command;
}

TEST(UserMcpIds, Table) {
    // After the prefix "mcps-" come 1 to 60 characters, so the longest accepted id has 65. Digits,
    // dots, underscores and hyphens pass along with lower-case letters. Capitals, spaces, slashes
    // and non-ASCII bytes are refused, and so is a prefix that differs by one letter.
    const std::pair<std::string, bool> rows[] = {
        {"mcps-a", true},
        {"mcps-" + repeat('z', 60), true},
        {"mcps-" + repeat('z', 61), false},
        {"mcps-", false},
        {"mcps-0._-", true},
        {"MCPS-a", false},
        {"mcps-A", false},
        {"mcps-a b", false},
        {"mcps-a/b", false},
        {"mcps-\xc3\xa9", false},
        {"mcp-a", false},
    };
    for (const auto& [id, ok] : rows) {
        auto checked = um::check_server_id(id);
        EXPECT_EQ(checked.has_value(), ok) << id;
        if (!ok) {
            EXPECT_EQ(checked.error(), id + " is not an MCP server id.");
        }
    }
}

// Each test works on its own temporary folder, and the file does not exist until a test writes it.
// That lets a test choose between a readable, a damaged and an absent file.
class ApprovalsFile : public ::testing::Test {
  protected:
    test_support::TempDir temp{"vantle-approvals"};
    std::string path = (temp.path / "user-mcp-servers.json").string();
    // Replaces any earlier content. The temporary stream is closed at the end of the statement, so
    // the text is in the file before the next call reads it.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ApprovalsFile, LayoutIsExact) {
    EXPECT_EQ(um::approvals_text({}), "{\n  \"servers\": {}\n}");
    um::Approvals approvals;
    approvals.servers["mcps-b"] = {
        "/opt/s\xc3\xa9rver", {"a\"b", "c\\d", std::string("\x01\b\t\n\f\r\x1f", 7)}, {}};
    approvals.servers["mcps-a"] = {"npx", {}, {{"b", "2"}, {"B", "1"}}};
    EXPECT_EQ(um::approvals_text(approvals), "{\n"
                                             "  \"servers\": {\n"
                                             "    \"mcps-a\": {\n"
                                             "      \"command\": \"npx\",\n"
                                             "      \"args\": [],\n"
                                             "      \"env\": {\n"
                                             "        \"B\": \"1\",\n"
                                             "        \"b\": \"2\"\n"
                                             "      }\n"
                                             "    },\n"
                                             "    \"mcps-b\": {\n"
                                             "      \"command\": \"/opt/s\xc3\xa9rver\",\n"
                                             "      \"args\": [\n"
                                             "        \"a\\\"b\",\n"
                                             "        \"c\\\\d\",\n"
                                             "        \"\\u0001\\b\\t\\n\\f\\r\\u001f\"\n"
                                             "      ],\n"
                                             "      \"env\": {}\n"
                                             "    }\n"
                                             "  }\n"
                                             "}");
    ASSERT_TRUE(um::write_approvals(path, approvals).has_value());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Reading the file back gives an equal value, so the escapes above also decode to the original
    // bytes.
    EXPECT_EQ(um::read_approvals(path), approvals);
    // A finished write must not leave its .partial file beside the real one.
    EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
}

// Tells three outcomes apart: a file that was read, one that is unreadable and one that does not
// exist. A flaw anywhere makes the whole file unreadable; the entries around it are not kept.
TEST_F(ApprovalsFile, ReadingForms) {
    struct Row {
        std::string text;
        um::FileState state;
        size_t servers;
    };
    // Server ids and variable names are map keys and may repeat, while a repeated servers,
    // command, args or env makes the file unreadable. Unknown fields are ignored, and an object
    // without servers counts as read with none. The row with byte 0xff is an ordinary literal
    // because a raw string would not turn \xff into that byte, and the byte is not valid UTF-8. An
    // empty file is unreadable, not an empty set of approvals.
    const Row rows[] = {
        {R"({"servers":{"mcps-a":{"command":"npx"}}})", um::FileState::Read, 1},
        {R"( {"other":1} )", um::FileState::Read, 0},
        {R"({"servers":{"mcps-a":{"command":"npx","x":1}},"extra":[]})", um::FileState::Read, 1},
        {R"({"servers":{"mcps-a":{"command":"a"},"mcps-a":{"command":"b"}}})", um::FileState::Read, 1},
        {R"({"servers":{"mcps-a":{"command":"a","env":{"A":"1","A":"2"}}}})", um::FileState::Read, 1},
        {R"({"servers":{},"servers":{}})", um::FileState::Unreadable, 0},
        {R"({"servers":{"mcps-a":{"command":"a","command":"b"}}})", um::FileState::Unreadable, 0},
        {R"({"servers":{"mcps-a":{"command":"a","args":[],"args":[]}}})", um::FileState::Unreadable, 0},
        {R"({"servers":{"mcps-a":{"command":"a","env":{},"env":{}}}})", um::FileState::Unreadable, 0},
        {R"({"servers":{"mcps-a":{"args":[]}}})", um::FileState::Unreadable, 0},
        {R"({"servers":{"mcps-a":{"command":"a","args":[1]}}})", um::FileState::Unreadable, 0},
        {R"({"servers":{"mcps-a":{"command":"a","env":{"A":null}}}})", um::FileState::Unreadable, 0},
        {R"({"servers":[]})", um::FileState::Unreadable, 0},
        {R"({"servers":{}} x)", um::FileState::Unreadable, 0},
        {"[]", um::FileState::Unreadable, 0},
        {"{\"servers\":{\"mcps-a\":{\"command\":\"\xff\"}}}", um::FileState::Unreadable, 0},
        {"", um::FileState::Unreadable, 0},
    };
    for (const auto& row : rows) {
        write(row.text);
        auto outcome = um::read_approvals_file(path);
        EXPECT_EQ(outcome.state, row.state) << row.text;
        // The count is compared for unreadable files too, where it has to be 0.
        EXPECT_EQ(outcome.approvals.servers.size(), row.servers) << row.text;
    }
    // The table counts servers, which cannot show which duplicate survived. Here the later one
    // wins at both levels: command "b" replaces "a", and A ends up as "2".
    write(R"({"servers":{"mcps-a":{"command":"a"},"mcps-a":{"command":"b","env":{"A":"1","A":"2"}}}})");
    auto later = um::read_approvals(path);
    EXPECT_EQ(later.servers.at("mcps-a"), (UserMcpServer{"b", {}, {{"A", "2"}}}));
    // The file has to go before a folder of the same name can be created below.
    std::filesystem::remove(path);
    EXPECT_EQ(um::read_approvals_file(path).state, um::FileState::Missing);
    // A folder in the file's place exists but cannot be read as approvals, so it is reported as
    // unreadable and not as absent.
    std::filesystem::create_directory(path);
    EXPECT_EQ(um::read_approvals_file(path).state, um::FileState::Unreadable);
}

TEST_F(ApprovalsFile, SetAsideTakesTheNextFreeName) {
    // Setting the file aside moves it away, so the test writes a new one before each further call.
    // The first copy gets the plain suffix and later ones count from 2, so there is no -1.
    write("x");
    EXPECT_EQ(um::set_aside(path), path + ".unreadable");
    write("y");
    EXPECT_EQ(um::set_aside(path), path + ".unreadable-2");
    write("z");
    EXPECT_EQ(um::set_aside(path), path + ".unreadable-3");
    std::ifstream first(path + ".unreadable");
    std::string kept;
    first >> kept;
    // The oldest copy still holds its own text, so the later calls took new names and did not
    // overwrite it. Reading a single word is enough, as the content is just "x".
    EXPECT_EQ(kept, "x");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ApprovalsFile, ProgramSpecOfAnApprovedServer) {
    // The file is written directly because validation would refuse /bin/sh as a command. The two
    // raw strings join into one JSON text.
    write(R"({"servers":{"mcps-a":{"command":"npx","args":["-y","srv"],"env":{"TOKEN":"v"}},)"
          R"("mcps-sh":{"command":"/bin/sh","args":["-c","x"]}}})");
    um::ApprovalStore store;
    // The working folder is handed through unchanged, and this test does not create it, so
    // building the plan does not depend on the folder being there.
    auto spec = vantle::host::user_mcp_program_spec(store, path, "mcps-a", "/w/agent-workspace");
    ASSERT_TRUE(spec.has_value()) << spec.error();
    EXPECT_EQ(spec->program, "npx");
    EXPECT_EQ(spec->arguments, (std::vector<std::string>{"-y", "srv"}));
    EXPECT_EQ(spec->working_folder, "/w/agent-workspace");
    // The approved variables are kept apart from the sidecar's, which stay empty for such a
    // server. Together with base_environment_only this gives the short environment that the test
    // through vantle-invoke-probe checks by name.
    EXPECT_EQ(spec->server_variables, (std::map<std::string, std::string>{{"TOKEN", "v"}}));
    EXPECT_TRUE(spec->sidecar_variables.empty());
    EXPECT_TRUE(spec->base_environment_only);
    EXPECT_EQ(spec->kind, vantle::host::ProgramKind::Plain);
    // The stored command is validated again when the plan is made, so an entry put into the file
    // by other means still cannot start a shell.
    EXPECT_EQ(vantle::host::user_mcp_program_spec(store, path, "mcps-sh", "/w").error(),
              "/bin/sh is a shell; name the server's own program.");
    EXPECT_EQ(vantle::host::user_mcp_program_spec(store, path, "mcps-none", "/w").error(),
              "Approve this MCP server in Settings › MCP before an agent uses it.");
    // The id's form is checked as well: a malformed id gets its own message, not the advice to
    // approve the server that a well-formed but unknown id receives.
    EXPECT_EQ(vantle::host::user_mcp_program_spec(store, path, "MCPS-a", "/w").error(),
              "MCPS-a is not an MCP server id.");
}

} // namespace
