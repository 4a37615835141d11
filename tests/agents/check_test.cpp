/*
 * Tests the check on a proposed agent configuration, which should differ from the current text
 * only in Vantle's own server entries. Two tables, one for JSON and one for TOML, send each case
 * through check_server_entry and compare the exact refusal message. Two further tests call the
 * strict JSON comparison and the stripping of own entries directly.
 */
#include "agents/connect/check.hpp"
#include "agents/connect/document_equal.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantle::agents::connect;

// The program path handed to the check as its own. An entry with this command and the single
// argument "mcp" is accepted as the launcher.
const std::string own = "/opt/vantle/bin/vantle-desktop";
const std::string entry = R"({"command": "/opt/vantle/bin/vantle-desktop", "args": ["mcp"]})";

// Builds a whole JSON document around the vantle entry. `rest` is pasted in front of "mcpServers"
// unchanged, so it must be empty or end in a comma: passing `"a": 1, ` gives {"a": 1,
// "mcpServers": {"vantle": ...}}.
std::string with_entry(const std::string& rest, const std::string& value = entry) {
    return "{" + rest + R"("mcpServers": {"vantle": )" + value + "}}";
}

// An empty `current` means there is no file, which is a different case from a file with blank
// text.
struct Case {
    const char* name;
    std::optional<std::string> current;
    std::string next;
    std::optional<std::string> failure; // the message, or success
};

// Refusals about the content share this opening; parse failures have their own message, written
// out in the tables.
std::string reason(std::string_view r) {
    return "Vantle only adds its own server entry: " + std::string(r);
}

TEST(Check, JsonMutations) {
    const std::string other = reason(other_settings_reason);
    const std::string launcher = reason(launcher_reason);
    const std::string foreign = R"({"command": "/usr/bin/korvelan-tool", "args": ["mcp"]})";
    const std::string own_old = R"({"command": "/opt/vantle/bin/vantle-desktop", "args": ["mcp"]})";
    // Member order may differ, but 1 against 1.0, 0 against -0 and a reordered array count as
    // changed settings. The vantle entry must be the exact launcher: even an empty env or another
    // letter case in the path is refused. The korvelan entry may vanish when it holds Vantle's own
    // launcher, but not when it runs a foreign tool. An emptied mcpServers equals an absent one.
    const Case cases[] = {
        {"no file", std::nullopt, with_entry(""), std::nullopt},
        {"blank current", std::string(" \n\t\n"), with_entry(""), std::nullopt},
        {"current array", std::string("[]"), with_entry(""),
         "The file is not valid JSON, so Vantle left it alone."},
        {"new not JSON", std::string("{}"), "{", "The file is not valid JSON, so Vantle left it alone."},
        {"new array", std::string("{}"), "[]", "The file is not valid JSON, so Vantle left it alone."},
        {"reordered members", std::string(R"({"a": 1, "b": {"x": [1, 2], "y": null}})"),
         with_entry(R"("b": {"y": null, "x": [1, 2]},  "a": 1, )"), std::nullopt},
        {"int to float", std::string(R"({"a": 1})"), with_entry(R"("a": 1.0, )"), other},
        {"negative and unsigned", std::string(R"({"a": 0})"), with_entry(R"("a": -0, )"), other},
        {"changed value", std::string(R"({"a": "x"})"), with_entry(R"("a": "y", )"), other},
        {"array order", std::string(R"({"a": [1, 2]})"), with_entry(R"("a": [2, 1], )"), other},
        {"extra env", std::nullopt,
         with_entry("", R"({"command": "/opt/vantle/bin/vantle-desktop", "args": ["mcp"], "env": {}})"),
         launcher},
        {"command case", std::nullopt,
         with_entry("", R"({"command": "/opt/vantle/bin/VANTLE-desktop", "args": ["mcp"]})"), launcher},
        {"args not launcher", std::nullopt,
         with_entry("", R"({"command": "/opt/vantle/bin/vantle-desktop", "args": ["mcp", "--port", "0"]})"),
         launcher},
        {"no args", std::nullopt, with_entry("", R"({"command": "/opt/vantle/bin/vantle-desktop"})"),
         launcher},
        {"vantle missing", std::nullopt, R"({"mcpServers": {}})", launcher},
        {"vantle not object", std::nullopt, R"({"mcpServers": {"vantle": []}})", launcher},
        {"servers not object", std::nullopt, R"({"mcpServers": []})", launcher},
        {"emptied servers as absent", std::string(R"({"a": 1, "mcpServers": {}})"), with_entry(R"("a": 1, )"),
         std::nullopt},
        {"foreign korvelan dropped", std::string(R"({"mcpServers": {"korvelan": )" + foreign + "}}"),
         with_entry(""), other},
        {"foreign korvelan kept", std::string(R"({"mcpServers": {"korvelan": )" + foreign + "}}"),
         R"({"mcpServers": {"korvelan": )" + foreign + R"(, "vantle": )" + entry + "}}", std::nullopt},
        {"own korvelan dropped", std::string(R"({"mcpServers": {"korvelan": )" + own_old + "}}"),
         with_entry(""), std::nullopt},
        {"own still-quire kept", std::string(R"({"mcpServers": {"still-quire": )" + own_old + "}}"),
         R"({"mcpServers": {"still-quire": )" + own_old + R"(, "vantle": )" + entry + "}}", std::nullopt},
        {"old vantle replaced", std::string(R"({"mcpServers": {"vantle": {"command": "x"}}})"),
         with_entry(""), std::nullopt},
    };
    for (const auto& c : cases) {
        // Stays empty for "no file"; otherwise it views the string inside the case, which outlives
        // the call.
        std::optional<std::string_view> current;
        if (c.current)
            current = *c.current;
        auto result = check_server_entry(ConfigFormat::Json, current, c.next, own);
        if (c.failure) {
            // ASSERT leaves the test here if the check wrongly passes, because there would be no
            // error to read on the next line.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, *c.failure) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message);
        }
    }
}

TEST(Check, TomlMutations) {
    const std::string other = reason(other_settings_reason);
    const std::string launcher = reason(launcher_reason);
    // Rows put other top-level keys in front of this text, since in TOML a key after a table
    // header belongs to that table. Keys appended after it therefore become part of the vantle
    // entry.
    const std::string vantle =
        "[mcp_servers.vantle]\ncommand = \"/opt/vantle/bin/vantle-desktop\"\nargs = [\"mcp\"]\n";
    // The entry may carry one extra key, default_tools_approval_mode, with the string "approve";
    // the boolean true, "prompt" or an env table is refused. Date-times compare with their offset,
    // so 07:32Z against 07:32+01:00, or against a local time, is a change. A nan that is kept must
    // count as equal, although nan == nan is false in floating-point arithmetic.
    const Case cases[] = {
        {"no file", std::nullopt, vantle, std::nullopt},
        {"approve", std::nullopt, vantle + "default_tools_approval_mode = \"approve\"\n", std::nullopt},
        {"approve true", std::nullopt, vantle + "default_tools_approval_mode = true\n", launcher},
        {"approve other", std::nullopt, vantle + "default_tools_approval_mode = \"prompt\"\n", launcher},
        {"extra env", std::nullopt, vantle + "env = {}\n", launcher},
        {"not TOML", std::nullopt, "[x", "The file is not valid TOML, so Vantle left it alone."},
        {"current not TOML", std::string("a = "), vantle,
         "The file is not valid TOML, so Vantle left it alone."},
        {"int to float", std::string("a = 1\n"), "a = 1.0\n" + vantle, other},
        {"same values other layout", std::string("a = 1\nb = { c = [1, 2] }\n"),
         "b.c = [ 1, 2 ]\na = 1\n" + vantle, std::nullopt},
        {"offset changed", std::string("t = 1979-05-27T07:32:00Z\n"),
         "t = 1979-05-27T07:32:00+01:00\n" + vantle, other},
        {"local date-time against offset", std::string("t = 1979-05-27T07:32:00Z\n"),
         "t = 1979-05-27T07:32:00\n" + vantle, other},
        {"date-time kept", std::string("t = 1979-05-27T07:32:00-07:00\n"),
         "t = 1979-05-27T07:32:00-07:00\n" + vantle, std::nullopt},
        {"nan kept", std::string("x = nan\n"), "x = nan\n" + vantle, std::nullopt},
        {"emptied servers as absent", std::string("[mcp_servers]\n"), vantle, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> current;
        if (c.current)
            current = *c.current;
        auto result = check_server_entry(ConfigFormat::Toml, current, c.next, own);
        if (c.failure) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, *c.failure) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message);
        }
    }
}

TEST(Check, JsonEqualityKinds) {
    using Json = nlohmann::json;
    // nlohmann's own == converts between number kinds and finds 1 and 1.0 equal, so json_equal has
    // to tell the kinds apart itself.
    EXPECT_FALSE(json_equal(Json::parse("1"), Json::parse("1.0")));
    EXPECT_FALSE(json_equal(Json::parse("1"), Json::parse("-1")));
    EXPECT_TRUE(json_equal(Json::parse("-1"), Json::parse("-1")));
    // An exponent makes a JSON number floating-point, so both sides are 100.0 and of the same
    // kind.
    EXPECT_TRUE(json_equal(Json::parse("1e2"), Json::parse("100.0")));
    EXPECT_TRUE(json_equal(Json::parse(R"({"a":[1,{"b":null}],"c":true})"),
                           Json::parse(R"({"c":true,"a":[1,{"b":null}]})")));
    EXPECT_FALSE(json_equal(Json::parse(R"({"a":1})"), Json::parse(R"({"b":1})")));
    EXPECT_FALSE(json_equal(Json::parse(R"("a")"), Json::parse(R"("b")")));
    // Deeper than the stack would allow for a recursive walk.
    std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(json_equal(Json::parse(deep), Json::parse(deep)));
}

TEST(Check, StripOwnEntries) {
    ServerEntry launcher{own, {"mcp"}};
    // The vantle entry goes whatever its value, here the number 1. The korvelan entry goes because
    // its command and args match the launcher, and still-quire stays because it runs another
    // program.
    auto document = nlohmann::json::parse(R"({"mcpServers": {"vantle": 1,
        "korvelan": {"command": "/opt/vantle/bin/vantle-desktop", "args": ["mcp"]},
        "still-quire": {"command": "/usr/bin/other", "args": ["mcp"]}}})");
    strip_own_entries(document, launcher);
    // dump writes object members in key order, so "args" comes before "command" although the input
    // has them the other way round.
    EXPECT_EQ(document.dump(),
              R"({"mcpServers":{"still-quire":{"args":["mcp"],"command":"/usr/bin/other"}}})");
    // Removing the last server also removes the emptied mcpServers object, so the result equals a
    // document that never had one.
    auto only_own = nlohmann::json::parse(R"({"a": 1, "mcpServers": {"vantle": {}}})");
    strip_own_entries(only_own, launcher);
    EXPECT_EQ(only_own.dump(), R"({"a":1})");
    // A root that is not an object has no entries to strip and must come through unchanged.
    auto not_object = nlohmann::json::parse("[1]");
    strip_own_entries(not_object, launcher);
    EXPECT_EQ(not_object.dump(), "[1]");
}

} // namespace
