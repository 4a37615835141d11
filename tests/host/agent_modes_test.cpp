// Keeping new sessions in a mode that asks: the rewrite of a session result, the switch it asks
// for, and the names of the modes an agent offers.
#include "host/agent/modes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantle::host;
using Json = nlohmann::json;

// These session results are inputs to the table test below. Here the current mode is one that does
// not ask and "default" is offered, so a switch to "default" is possible. The names D and B also
// feed the mode name test.
const char* claude_modes = R"({"modes":{"currentModeId":"bypassPermissions","availableModes":[
    {"id":"default","name":"D"},{"id":"bypassPermissions","name":"B"}]}})";
// The same current mode, but neither offered mode counts as asking, so no request is made, the
// result stays as it was and the flag in the expected switch is true.
const char* claude_without_default = R"({"modes":{"currentModeId":"bypassPermissions","availableModes":[
    {"id":"plan","name":"P"},{"id":"bypassPermissions","name":"B"}]}})";
// The values sit one level down, inside a named group, so "agent" is found only if the search goes
// into nested options.
const char* codex_group =
    R"({"configOptions":[{"id":"mode","category":"mode","currentValue":"agent-full-access",
    "options":[{"name":"Modes","options":[{"value":"agent","name":"Agent"},{"value":"agent-full-access","name":"Full"}]}]}]})";
// An option without an id still gets its current value rewritten, and the switch then carries an
// empty config id.
const char* codex_no_id = R"({"configOptions":[{"category":"mode","currentValue":"agent-full-access",
    "options":[{"value":"agent","name":"Agent"}]}]})";
// The mode is reported in both forms. One request is expected, built from the config option, yet
// both current values must be rewritten. "auto" counts as a mode that does not ask for this agent
// kind, unlike in the Gemini case below.
const char* both = R"({"configOptions":[{"id":"m","category":"mode","currentValue":"auto",
    "options":[{"value":"default","name":"Ask"}]}],
    "modes":{"currentModeId":"bypassPermissions","availableModes":[{"id":"default","name":"D"}]}})";
// The category must equal "mode" exactly: "Mode" differs in case and "model" is merely longer.
// Both options hold a value that would otherwise be switched, so an unchanged result proves they
// were passed over.
const char* other_categories = R"({"configOptions":[
    {"id":"a","category":"Mode","currentValue":"bypassPermissions","options":[{"value":"default"}]},
    {"id":"b","category":"model","currentValue":"bypassPermissions","options":[{"value":"default"}]}]})";
// Which modes count as not asking depends on the agent kind: for Gemini "auto" is left alone
// although "default" is offered, while "yolo" in the next result is switched.
const char* gemini_auto =
    R"({"modes":{"currentModeId":"auto","availableModes":[{"id":"default","name":"D"}]}})";
const char* gemini_yolo =
    R"({"modes":{"currentModeId":"yolo","availableModes":[{"id":"default","name":"D"}]}})";
// Both forms hold values that would be switched for Codex or Claude Code. Three other agent kinds
// share this text to show that their results are not touched.
const char* cursor = R"({"configOptions":[{"id":"m","category":"mode","currentValue":"agent-full-access",
    "options":[{"value":"agent"}]}],"modes":{"currentModeId":"bypassPermissions","availableModes":[{"id":"default"}]}})";
// Both options can move to "agent". Both are rewritten, but the switch names just the first, since
// a result leads to at most one request.
const char* two_options = R"({"configOptions":[
    {"id":"first","category":"mode","currentValue":"agent-full-access","options":[{"value":"agent"}]},
    {"id":"second","category":"mode","currentValue":"agent-full-access","options":[{"value":"agent"}]}]})";
// The first option offers no asking value and keeps its own, while the second can move. The switch
// therefore names "second" and the flag is true as well: a request and the flag can occur
// together.
const char* stuck_and_switch = R"({"configOptions":[
    {"id":"first","category":"mode","currentValue":"agent-full-access","options":[{"value":"read-only"}]},
    {"id":"second","category":"mode","currentValue":"agent-full-access","options":[{"value":"agent"}]}]})";

// One row of the table. The agent kind is part of the input because the same result text can lead
// to different switches.
struct Case {
    const char* name;
    AgentKind kind;
    const char* result;
    // Holds the request to send, empty when there is none, and a flag that is true when a mode
    // that does not ask had no asking one to move to.
    ModeSwitch expected;
    const char* rewritten; // null: unchanged
};

TEST(AskingModeFor, Table) {
    using mode_switch::SetConfigOption;
    using mode_switch::SetMode;
    const Case cases[] = {
        {"claude modes",
         AgentKind::ClaudeCode,
         claude_modes,
         {SetMode{"default"}, false},
         R"({"modes":{"currentModeId":"default","availableModes":[{"id":"default","name":"D"},
             {"id":"bypassPermissions","name":"B"}]}})"},
        {"claude without default", AgentKind::ClaudeCode, claude_without_default, {{}, true}, nullptr},
        {"codex group",
         AgentKind::Codex,
         codex_group,
         {SetConfigOption{"mode", "agent"}, false},
         R"({"configOptions":[{"id":"mode","category":"mode","currentValue":"agent",
             "options":[{"name":"Modes","options":[{"value":"agent","name":"Agent"},
             {"value":"agent-full-access","name":"Full"}]}]}]})"},
        {"codex without id",
         AgentKind::Codex,
         codex_no_id,
         {SetConfigOption{"", "agent"}, false},
         R"({"configOptions":[{"category":"mode","currentValue":"agent","options":[{"value":"agent","name":"Agent"}]}]})"},
        {"both",
         AgentKind::ClaudeCode,
         both,
         {SetConfigOption{"m", "default"}, false},
         R"({"configOptions":[{"id":"m","category":"mode","currentValue":"default",
             "options":[{"value":"default","name":"Ask"}]}],
             "modes":{"currentModeId":"default","availableModes":[{"id":"default","name":"D"}]}})"},
        {"Mode and model", AgentKind::ClaudeCode, other_categories, {}, nullptr},
        {"auto for gemini", AgentKind::GeminiCli, gemini_auto, {}, nullptr},
        {"yolo for gemini",
         AgentKind::GeminiCli,
         gemini_yolo,
         {SetMode{"default"}, false},
         R"({"modes":{"currentModeId":"default","availableModes":[{"id":"default","name":"D"}]}})"},
        {"cursor", AgentKind::Cursor, cursor, {}, nullptr},
        {"grok-build", AgentKind::GrokBuild, cursor, {}, nullptr},
        {"antigravity", AgentKind::Antigravity, cursor, {}, nullptr},
        {"empty", AgentKind::ClaudeCode, "{}", {}, nullptr},
        {"modes not an object", AgentKind::ClaudeCode, R"({"modes":["bypassPermissions"]})", {}, nullptr},
        {"the first option switches",
         AgentKind::Codex,
         two_options,
         {SetConfigOption{"first", "agent"}, false},
         R"({"configOptions":[
             {"id":"first","category":"mode","currentValue":"agent","options":[{"value":"agent"}]},
             {"id":"second","category":"mode","currentValue":"agent","options":[{"value":"agent"}]}]})"},
        {"stuck beside a switch",
         AgentKind::Codex,
         stuck_and_switch,
         {SetConfigOption{"second", "agent"}, true},
         R"({"configOptions":[
             {"id":"first","category":"mode","currentValue":"agent-full-access","options":[{"value":"read-only"}]},
             {"id":"second","category":"mode","currentValue":"agent","options":[{"value":"agent"}]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed anew for each row, because the call changes the result in place and several rows
        // share one text.
        Json result = Json::parse(c.result);
        EXPECT_EQ(asking_mode_for(c.kind, result), c.expected);
        // Checked after the call, since the rewrite is its side effect. Comparing parsed values
        // keeps line breaks and spaces in the expected text from mattering.
        EXPECT_EQ(result, Json::parse(c.rewritten ? c.rewritten : c.result));
    }
}

TEST(ModeNames, FromModesAndConfigOptions) {
    auto context = agent_session_context(AgentKind::ClaudeCode, "/tmp", false, nullptr);
    record_mode_names(context, Json::parse(claude_modes));
    EXPECT_EQ(context.mode_names,
              (std::map<std::string, std::string>{{"default", "D"}, {"bypassPermissions", "B"}}));

    // A second call merges into the names already held: "default" changes from D to "Ask first",
    // "plan" is added, and "bypassPermissions" keeps B because it is not mentioned. Entries with
    // an empty value, an empty name or a name that is not a string are dropped, as is the whole
    // "model" option.
    record_mode_names(context, Json::parse(R"({"configOptions":[
        {"category":"mode","options":[{"name":"G","options":[{"value":"default","name":"Ask first"}]},
                                      {"value":"","name":"Empty"},{"value":"x","name":""},{"value":"y","name":5},
                                      {"value":"plan","name":"Plan"}]},
        {"category":"model","options":[{"value":"big","name":"Big"}]}]})"));
    EXPECT_EQ(context.mode_names,
              (std::map<std::string, std::string>{
                  {"default", "Ask first"}, {"bypassPermissions", "B"}, {"plan", "Plan"}}));
}

TEST(OptionsContain, Table) {
    // The number 1 is skipped, and the first object is still searched for nested options although
    // its own value is not a string, which is how "deep" is found.
    const Json options = Json::parse(R"([1,{"value":5,"options":[{"value":"deep"}]},{"value":"top"}])");
    EXPECT_TRUE(options_contain(&options, "value", "deep"));
    EXPECT_TRUE(options_contain(&options, "value", "top"));
    EXPECT_FALSE(options_contain(&options, "value", "Top"));
    EXPECT_FALSE(options_contain(&options, "id", "top"));
    EXPECT_FALSE(options_contain(nullptr, "value", "top"));
    // The options must be an array: a lone object gives false even when it holds the wanted value,
    // just as a null pointer does.
    const Json object = Json::parse(R"({"value":"top"})");
    EXPECT_FALSE(options_contain(&object, "value", "top"));
}

} // namespace
