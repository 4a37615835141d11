/*
 * Checks which entries of a client's server configuration count as the program's own. An entry
 * qualifies either by its command together with launcher arguments, or by a URL naming the local
 * endpoint, and the JSON, TOML and plain-value functions are each held to that rule. JSON and TOML
 * entries are compared with the shared launcher in plain, while the URL table builds one launcher
 * per row because the expected port comes from its arguments.
 */
#include "agents/connect/recognition.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantle::agents::connect;
using Json = nlohmann::json;

const std::string own = "/opt/vantle/bin/vantle-desktop";
const ServerEntry plain{own, {"mcp"}};

struct ArgsCase {
    std::vector<std::string> args;
    bool launcher;
};

// "mcp" must come first, alone or followed by --port and a value from 1 to 65535. The value must
// be numeric to its last character, yet a plus sign and leading zeros pass: "+07600" is accepted,
// "7600 " is not.
TEST(Recognition, LauncherArgs) {
    const ArgsCase cases[] = {
        {{"mcp"}, true},
        {{"mcp", "--port", "7601"}, true},
        {{"mcp", "--port", "+07600"}, true},
        {{"mcp", "--port", "65535"}, true},
        {{"mcp", "--port", "0"}, false},
        {{"mcp", "--port", "70000"}, false},
        {{"mcp", "--port", "65536"}, false},
        {{"mcp", "--port", "-1"}, false},
        {{"mcp", "--port", ""}, false},
        {{"mcp", "--port", "+"}, false},
        {{"mcp", "--port", "7600 "}, false},
        {{"mcp", "--port"}, false},
        {{"--port", "7601", "mcp"}, false},
        {{"--port", "mcp", "7601"}, false},
        {{"MCP"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(is_launcher_args(c.args), c.launcher) << shown;
    }
}

struct EntryCase {
    Json entry;
    bool is_own;
};

// A command matches as the launcher's exact, case-sensitive path, or by a known file name in any
// case with its extension ignored, so "KORVELAN" passes and "korvelan-bin" fails. A string command
// beside a url disqualifies the entry; a command that is not a string counts as absent, leaving
// the url to decide.
TEST(Recognition, JsonEntries) {
    const EntryCase cases[] = {
        {{{"command", own}, {"args", {"mcp"}}}, true},
        {{{"command", own}, {"args", {"mcp", "--port", "7601"}}}, true},
        {{{"command", own}, {"args", {"mcp", "--port", "0"}}}, false},
        {{{"command", own}, {"args", {"mcp", 1}}}, false},
        {{{"command", own}}, false},
        {{{"command", "/home/u/Apps/Korvelan.AppImage"}, {"args", {"mcp"}}}, true},
        {{{"command", "/usr/bin/KORVELAN"}, {"args", {"mcp"}}}, true},
        {{{"command", "glassriver"}, {"args", {"mcp"}}}, true},
        {{{"command", "/usr/bin/glassriver.sh"}, {"args", {"mcp"}}}, true},
        {{{"command", "/usr/bin/vantle"}, {"args", {"mcp"}}}, false},
        {{{"command", "/usr/bin/korvelan-bin"}, {"args", {"mcp"}}}, false},
        {{{"command", "/usr/bin/korvelan/"}, {"args", {"mcp"}}}, true},
        {{{"command", "/usr/bin/.korvelan"}, {"args", {"mcp"}}}, false},
        {{{"command", "/usr/korvelan/.."}, {"args", {"mcp"}}}, false},
        {{{"command", "/opt/vantle/bin/VANTLE-DESKTOP"}, {"args", {"mcp"}}}, false},
        {{{"command", own}, {"args", {"mcp"}}, {"url", "http://localhost:7600/mcp"}}, false},
        {{{"command", 5}, {"url", "http://localhost:7600/mcp"}}, true},
        {{{"command", own}, {"args", {"mcp"}}, {"env", {{"A", "1"}}}, {"type", "stdio"}}, true},
        {Json::array({own, "mcp"}), false},
        {Json("x"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_own_json_entry(c.entry, plain), c.is_own) << c.entry.dump();
}

struct UrlCase {
    std::string url;
    std::vector<std::string> launcher_args;
    bool is_own;
};

// The port must be written in the URL and equal the launcher's. Launcher arguments without a valid
// port fall back to 7600, which is why both {} and "--port x" accept localhost:7600.
TEST(Recognition, LocalEndpointUrls) {
    const UrlCase cases[] = {
        {"http://localhost:7600/mcp/", {"mcp"}, true},
        {"http://127.0.0.1:7600/mcp", {"mcp"}, true},
        {"http://127.0.0.1:7600/mcp?x=1#y", {"mcp"}, true},
        {"HTTP://LOCALHOST:7600/mcp", {"mcp"}, true},
        {"http://user:pw@localhost:7600/mcp", {"mcp"}, true},
        {"http://0x7f.1:7600/mcp", {"mcp"}, true}, // the parser writes this host as 127.0.0.1
        {"https://localhost:7600/mcp", {"mcp"}, false},
        {"http://127.0.0.1/mcp", {"mcp"}, false},
        {"http://127.0.0.1:80/mcp", {"mcp"}, false},
        {"http://[::1]:7600/mcp", {"mcp"}, false},
        {"http://localhost:7600/mcp/x", {"mcp"}, false},
        {"http://localhost:7600/", {"mcp"}, false},
        {"http://localhost:7601/mcp", {"mcp"}, false},
        {"not a url", {"mcp"}, false},
        {"http://localhost:7610/mcp", {"mcp", "--port", "7610"}, true},
        {"http://localhost:7600/mcp", {"mcp", "--port", "7610"}, false},
        {"http://localhost:7600/mcp", {}, true},
        {"http://localhost:7600/mcp", {"mcp", "--port", "x"}, true},
    };
    for (const auto& c : cases) {
        ServerEntry launcher{own, c.launcher_args};
        EXPECT_EQ(is_own_server_entry(std::nullopt, std::nullopt, c.url, launcher), c.is_own) << c.url;
    }
    EXPECT_FALSE(is_own_server_entry(std::nullopt, std::nullopt, std::nullopt, plain));
}

TEST(Recognition, TomlEntries) {
    auto document = toml::parse(R"(
[own]
command = "/opt/vantle/bin/vantle-desktop"
args = ["mcp", "--port", "7601"]
[numbers]
command = "/opt/vantle/bin/vantle-desktop"
args = ["mcp", 7601]
[url]
url = "http://127.0.0.1:7600/mcp"
[other]
command = "/usr/bin/node"
args = ["mcp"]
)");
    // The entry's port 7601 need not equal the launcher's; valid launcher arguments are enough.
    EXPECT_TRUE(is_own_toml_entry(*document.get("own"), plain));
    // One argument that is not a string spoils the whole list.
    EXPECT_FALSE(is_own_toml_entry(*document.get("numbers"), plain));
    EXPECT_TRUE(is_own_toml_entry(*document.get("url"), plain));
    EXPECT_FALSE(is_own_toml_entry(*document.get("other"), plain));
    toml::value<std::string> text("x");
    EXPECT_FALSE(is_own_toml_entry(text, plain));
}

} // namespace
