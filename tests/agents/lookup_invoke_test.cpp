// agent_lookup, mcp_lookup and mcp_launcher through the real harness program, with a temporary
// HOME and PATH folders holding real executables, a real npm with a temporary prefix, and npm
// stubs that misbehave.
#include "support/files.hpp"
#include "support/invoke.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using test_support::write_file;
using test_support::write_program;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using std::string;

// The answer line of one call.
Json call(const fs::path& home, const string& command, std::map<string, std::optional<string>> env,
          const string& program = "", string* raw = nullptr) {
    const string line = Json({{"cmd", command}, {"args", Json::object()}}).dump() + "\n";
    test_support::RunResult result;
    if (program.empty()) {
        // The limit of 30 seconds is shorter than the 30.4 seconds the npm stubs below sleep, so a
        // lookup that waited for a stub to end would show up as timed out.
        result = test_support::run_harness(line, {.home = home, .env = std::move(env), .timeout_ms = 30000})
                     .result;
    } else {
        test_support::RunOptions options;
        options.input = line;
        options.timeout_ms = 30000;
        options.env = {{"HOME", home.string()}};
        for (auto& [name, value] : env)
            options.env[name] = value;
        result = test_support::run({program}, options);
    }
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto end = result.out.find('\n');
    // The raw text is handed out because nlohmann::json sorts object keys, so the order in which
    // members were sent can't be seen after parsing.
    if (raw)
        *raw = result.out.substr(0, end);
    // The false turns exceptions off: bad output gives a discarded value, whose contains("ok") is
    // false, so the test's own ASSERT can report it.
    return Json::parse(result.out.substr(0, end), nullptr, false);
}

// The tool folders the lookup adds after PATH, those that exist, for HOME `home`.
string with_extra_folders(string path, const fs::path& home) {
    // The order matters, as the result is compared as one string. Folders absent on this machine
    // are left out, so the expectation holds with or without /usr/local/bin.
    for (const fs::path& folder : {home / ".bun/bin", home / ".local/bin", home / ".npm-global/bin",
                                   home / ".volta/bin", home / "n/bin", home / ".local/share/mise/shims",
                                   fs::path("/usr/local/bin"), fs::path("/home/linuxbrew/.linuxbrew/bin")})
        if (fs::is_directory(folder))
            path += (path.empty() ? "" : ":") + folder.string();
    return path;
}

// In byte order, which the order check on the raw answer depends on; claude comes before
// claude-agent-acp because a prefix sorts first.
const std::vector<string> nine = {
    "agy", "claude", "claude-agent-acp", "codex", "codex-acp", "cursor-agent", "gemini", "grok", "npm"};

TEST(AgentLookup, ProgramsOnTheSearchPath) {
    test_support::TempDir dir;
    const fs::path home = dir.path / "home", a = dir.path / "a", b = dir.path / "b";
    write_program(a / "claude");
    write_program(b / "claude");
    write_program(b / "cursor-agent");
    // Three names exist in the folders but can't be run: codex has no execute bit, gemini is a
    // folder and grok is a link to nothing. They must come back as null.
    write_file(a / "codex", "#!/bin/sh\n", 0644);
    fs::create_directories(a / "gemini");
    fs::create_directories(b);
    fs::create_symlink(dir.path / "missing", b / "grok");
    // agy is in neither PATH folder; only the added home folder .local/bin can give it.
    write_program(home / ".local/bin/agy");
    const string path = a.string() + ":" + b.string();
    string text;
    auto answer = call(home, "agent_lookup", {{"PATH", path}}, "", &text);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // The six members in their order, the nine programs in byte order.
    EXPECT_EQ(text.find("{\"ok\":{\"executables\":{\"agy\":"), 0u) << text;
    std::vector<string> keys, names;
    for (auto it = answer["ok"].begin(); it != answer["ok"].end(); ++it)
        keys.push_back(it.key());
    // Each search starts where the last key was found, so a key sent too early is not found from
    // there on.
    size_t at = 0;
    for (const auto& key :
         {"executables", "mcpServer", "harness", "npmGlobalWritable", "npmGlobalBin", "searchPath"}) {
        auto found = text.find("\"" + string(key) + "\":", at);
        EXPECT_NE(found, string::npos) << key;
        at = found;
    }
    EXPECT_EQ(keys.size(), 6u);
    // Starts with null for all nine, so a program missing from the answer fails the comparison
    // just as one found by mistake does.
    Json expected = Json::object();
    for (const auto& name : nine)
        expected[name] = nullptr;
    expected["claude"] = (a / "claude").string();
    expected["cursor-agent"] = (b / "cursor-agent").string();
    expected["agy"] = (home / ".local/bin/agy").string();
    EXPECT_EQ(answer["ok"]["executables"], expected);
    at = 0;
    for (const auto& name : nine) {
        auto found = text.find("\"" + name + "\":", at);
        EXPECT_NE(found, string::npos) << name;
        at = found;
    }
    EXPECT_EQ(answer["ok"]["searchPath"], with_extra_folders(path, home));
    // Without an npm there is no folder to ask about, hence null for writable as well, not false.
    EXPECT_EQ(answer["ok"]["npmGlobalBin"], nullptr);
    EXPECT_EQ(answer["ok"]["npmGlobalWritable"], nullptr);
    EXPECT_EQ(answer["ok"]["mcpServer"], nullptr);
    EXPECT_EQ(answer["ok"]["harness"], nullptr);
}

TEST(AgentLookup, NotUtf8PathIsSentWithReplacement) {
    test_support::TempDir dir;
    // A PATH that is not UTF-8 is not used at all; the home folder's tool folders are, as bytes.
    const fs::path home = dir.path / "h\xFF\xFEome";
    write_program(home / ".local/bin/grok");
    auto answer = call(home, "agent_lookup", {{"PATH", (dir.path / "x\xFF").string()}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // Each bad byte turns into one U+FFFD in the answer, since JSON text must be UTF-8, though the
    // program was found by its real bytes. The path as shown can't be used to open the file.
    const string shown = (dir.path / "h\uFFFD\uFFFDome/.local/bin").string();
    EXPECT_EQ(answer["ok"]["executables"]["grok"], shown + "/grok");
    EXPECT_TRUE(answer["ok"]["searchPath"].get<string>().starts_with(shown)) << answer.dump();
}

TEST(AgentLookup, RealNpmWithATemporaryPrefix) {
    test_support::TempDir dir;
    const fs::path home = dir.path / "home", prefix = home / ".npmg";
    // codex-acp is only in the npm prefix, so finding it proves that the folder npm reports was
    // searched.
    write_program(prefix / "bin/codex-acp");
    fs::create_directories(dir.path / "tools");
    // A folder with just these two links keeps the other programs of /usr/bin out of PATH. npm is
    // a node script, so node has to be found there too.
    fs::create_symlink(fs::canonical("/usr/bin/npm"), dir.path / "tools/npm");
    fs::create_symlink(fs::canonical("/usr/bin/node"), dir.path / "tools/node");
    const string path = (dir.path / "tools").string();
    auto answer = call(
        home, "agent_lookup",
        {{"PATH", path}, {"NPM_CONFIG_PREFIX", prefix.string()}, {"npm_config_update_notifier", "false"}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto& ok = answer["ok"];
    EXPECT_EQ(ok["npmGlobalBin"], (prefix / "bin").string());
    // The prefix has no lib/node_modules yet, so the write check is made in the nearest folder
    // that exists, here the prefix itself.
    EXPECT_EQ(ok["npmGlobalWritable"], true);
    EXPECT_EQ(ok["executables"]["codex-acp"], (prefix / "bin/codex-acp").string());
    EXPECT_EQ(ok["executables"]["npm"], (dir.path / "tools/npm").string());
    EXPECT_EQ(ok["searchPath"], with_extra_folders(path, home) + ":" + (prefix / "bin").string());
    for (const auto& entry : fs::recursive_directory_iterator(home))
        EXPECT_EQ(entry.path().filename().string().find(".korvelan-write-check-"), string::npos)
            << entry.path();
}

// Processes whose command line holds `marker`.
size_t processes_with(const string& marker) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries of /proc that are not processes, and processes that end during the scan, give an
        // empty line and are not counted.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A cmdline begins with the program and separates its arguments with NUL bytes; the second
        // test leaves out processes that merely mention the marker.
        if (line.find(marker) != string::npos && line.starts_with("/bin/sleep"))
            ++count;
    }
    return count;
}

// An npm that hangs must cost neither the answer nor a leftover process. The first stub becomes
// sleep itself through exec; the other two exit at once but leave a child that holds stdout open,
// so waiting for the end of the output would hang. A line printed before that still counts: /opt/n
// gives /opt/n/bin.
TEST(AgentLookup, NpmThatDoesNotEndGivesNoFolder) {
    // Each stub sleeps for a length no other process uses, so that a leftover can be found.
    const std::pair<const char*, string> stubs[] = {
        {"sleeps", "#!/bin/sh\nexec /bin/sleep 30.417\n"},
        {"leaves a child holding stdout", "#!/bin/sh\n/bin/sleep 30.419 &\nexit 0\n"},
        {"prints, then leaves a child holding stdout",
         "#!/bin/sh\n/bin/sleep 30.413 &\necho /opt/n\nexit 0\n"},
    };
    for (const auto& [what, script] : stubs) {
        test_support::TempDir dir;
        write_program(dir.path / "tools/npm", script);
        auto answer = call(dir.path / "home", "agent_lookup", {{"PATH", (dir.path / "tools").string()}});
        ASSERT_TRUE(answer.contains("ok")) << what << answer.dump();
        if (string(what).starts_with("prints"))
            EXPECT_EQ(answer["ok"]["npmGlobalBin"], "/opt/n/bin") << what;
        else
            EXPECT_EQ(answer["ok"]["npmGlobalBin"], nullptr) << what;
        // 30.41 is the common start of 30.417, 30.419 and 30.413, so one marker finds each of the
        // three.
        EXPECT_EQ(processes_with("30.41"), 0u) << what;
    }
}

TEST(McpLookup, SidecarBesideACopyOfTheProgram) {
    test_support::TempDir dir;
    const fs::path app = dir.path / "app";
    fs::create_directories(app);
    fs::copy_file(fs::canonical(fs::path(VANTLE_BIN_DIR) / "vantle-invoke"), app / "vantle-invoke");
    const string program = (app / "vantle-invoke").string();
    auto missing = call(dir.path, "mcp_lookup", {}, program);
    EXPECT_EQ(missing, Json::parse(R"({"ok":{"available":false,"path":null,"searched":[")" + app.string() +
                                   R"("]}})"));

    // Mode 0644 and text that can't run: the lookup asks for a file of this name, not for the
    // execute bit.
    write_file(app / "vantle-mcp", "not a program", 0644);
    const Json found = Json::parse(R"({"ok":{"available":true,"path":")" + (app / "vantle-mcp").string() +
                                   R"(","searched":[")" + app.string() + R"("]}})");
    EXPECT_EQ(call(dir.path, "mcp_lookup", {}, program), found);
    EXPECT_EQ(call(dir.path, "agent_lookup", {}, program)["ok"]["mcpServer"], (app / "vantle-mcp").string());

    write_file(dir.path / "Vantle.AppImage", "image");
    // APPDIR is the folder that holds app, so the program counts as running from inside the image.
    // An image's mount goes away when it ends, hence the launcher gives the image file, while the
    // lookup still names the sidecar inside.
    const std::map<string, std::optional<string>> image = {
        {"APPDIR", dir.path.string()}, {"APPIMAGE", (dir.path / "Vantle.AppImage").string()}};
    EXPECT_EQ(call(dir.path, "mcp_launcher", image, program),
              Json({{"ok", {{"path", (dir.path / "Vantle.AppImage").string()}, {"temporary", false}}}}));
    EXPECT_EQ(call(dir.path, "mcp_lookup", image, program), found);
    EXPECT_EQ(call(dir.path, "mcp_launcher", {}, program),
              Json({{"ok", {{"path", program}, {"temporary", false}}}}));
}

TEST(McpLookup, SidecarShapes) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool found;
    };
    const Case cases[] = {
        {"folder", [](const fs::path& app) { fs::create_directories(app / "vantle-mcp"); }, false},
        {"dangling link", [](const fs::path& app) { fs::create_symlink(app / "gone", app / "vantle-mcp"); },
         false},
        {"link to a file",
         [](const fs::path& app) {
             write_file(app / "real", "x");
             fs::create_symlink(app / "real", app / "vantle-mcp");
         },
         true},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        const fs::path app = dir.path / "xAppTranslocationy";
        fs::create_directories(app);
        fs::copy_file(fs::canonical(fs::path(VANTLE_BIN_DIR) / "vantle-invoke"), app / "vantle-invoke");
        c.make(app);
        auto answer = call(dir.path, "mcp_lookup", {}, (app / "vantle-invoke").string());
        EXPECT_EQ(answer["ok"]["available"], c.found) << c.what;
        // A link is reported by its own path, not by that of its target.
        EXPECT_EQ(answer["ok"]["path"], c.found ? Json((app / "vantle-mcp").string()) : Json()) << c.what;
        // The word alone, without the folder's slashes around it, is not temporary.
        EXPECT_EQ(call(dir.path, "mcp_launcher", {}, (app / "vantle-invoke").string())["ok"]["temporary"],
                  false);
        // macOS runs some downloaded apps from a temporary AppTranslocation folder. The answer
        // depends on the path's text, so a folder of that name gives true here as well.
        const fs::path moved = dir.path / "x/AppTranslocation/y";
        fs::create_directories(moved);
        fs::copy_file(app / "vantle-invoke", moved / "vantle-invoke");
        EXPECT_EQ(call(dir.path, "mcp_launcher", {}, (moved / "vantle-invoke").string())["ok"]["temporary"],
                  true);
    }
}

} // namespace
