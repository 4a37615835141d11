// The update commands through the command harness's probe build, against a feed served by a
// real HTTP server on 127.0.0.1.
#include "feed_server.hpp"

#include "support/invoke.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using nlohmann::json;

namespace {

// Checks what the page gets back from the update commands, as JSON lines from a separate probe
// process. invoke() writes all calls to the process at once and returns the answers both parsed
// and as text; feed_args() points the process at a FeedServer whose body the test sets first. Each
// run is a new process with a new home, so resource ids start again at 1, which the tests use to
// tell whether a check stored anything. The server's request count shows which refusals come
// before any network use.
const std::string KEY = "RWQtestkeytestkeytestkeytestkeytestkeytestkeytestkeytestkey";

struct Run {
    std::vector<json> lines;
    // The parsed json sorts its object keys, so the order in which they were written can be
    // checked only here.
    std::vector<std::string> texts; // the lines as written, for member order
    std::string err;
};

// The calls are all queued before the first answer, so this suits calls that do not need a value
// from an earlier one. BothRidsStayValidUntilClosed does need that and drives the process through
// a shell.
Run invoke(const std::vector<std::string>& args, const std::vector<json>& calls) {
    test_support::TempDir home("vantle-updates");
    std::string input;
    for (const json& call : calls)
        input += call.dump() + "\n";
    auto run = test_support::run_harness(
        input, {.program = "vantle-invoke-probe",
                .args = args,
                .home = home.path,
                // The feed is on 127.0.0.1; a proxy of the environment must not stand between.
                .env = {{"http_proxy", std::nullopt},
                        {"https_proxy", std::nullopt},
                        {"all_proxy", std::nullopt},
                        {"HTTPS_PROXY", std::nullopt},
                        {"ALL_PROXY", std::nullopt},
                        {"KORVELAN_SELF_UPDATE", std::nullopt}}});
    // These are EXPECTs because an ASSERT cannot return from a function that has a result. Callers
    // therefore assert the number of lines before they index them.
    EXPECT_FALSE(run.result.timed_out) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    Run out{run.lines, {}, run.result.err};
    std::istringstream text(run.result.out);
    for (std::string line; std::getline(text, line);)
        out.texts.push_back(line);
    return out;
}

std::vector<std::string> feed_args(const std::string& endpoint, const std::string& key = KEY) {
    return {"--self-update", "on", "--update-endpoint", endpoint, "--update-pubkey", key};
}

// The channel is passed on unchecked, which lets tests send names the command does not know.
json check(const char* channel) {
    return {{"cmd", "check_for_update"}, {"args", {{"channel", channel}}}};
}

} // namespace

TEST(CheckForUpdate, StableBuildIsOfferedTheRelease) {
    test_support::FeedServer server;
    server.serve(test_support::feed("0.18.0"));
    auto run = invoke(feed_args(server.url()), {check("stable"), check("stable")});
    ASSERT_EQ(run.lines.size(), 2u) << run.err;
    // The running 0.18.0-beta.15 is a pre-release and so ranks below 0.18.0, which makes the
    // feed's version an offer.
    for (size_t i = 0; i < 2; ++i) {
        const json& ok = run.lines[i]["ok"];
        ASSERT_TRUE(ok.is_object()) << run.texts[i];
        EXPECT_TRUE(ok["rid"].is_number_unsigned());
        EXPECT_EQ(ok["currentVersion"], "0.18.0-beta.15");
        EXPECT_EQ(ok["version"], "0.18.0");
        EXPECT_EQ(ok["date"], "2026-12-01T10:00:00Z");
        EXPECT_EQ(ok["body"], "Fixes.");
        // Compared as parsed values, so this covers the content of the feed and not its member
        // order.
        EXPECT_EQ(ok["rawJson"], json::parse(test_support::feed("0.18.0")));
        // The six keys in the editor's order.
        EXPECT_TRUE(
            std::regex_search(run.texts[i], std::regex(R"(^\{"ok":\{"rid":\d+,"currentVersion":"[^"]*",)"
                                                       R"("version":"[^"]*","date":"[^"]*","body":"[^"]*",)"
                                                       R"("rawJson":\{)")))
            << run.texts[i];
    }
    // Two checks store two objects.
    EXPECT_NE(run.lines[0]["ok"]["rid"], run.lines[1]["ok"]["rid"]);
    // One request for each check: the second is not answered from the first one's result.
    EXPECT_EQ(server.requests(), 2);
}

TEST(CheckForUpdate, BothRidsStayValidUntilClosed) {
    test_support::FeedServer server;
    server.serve(test_support::feed("0.18.0"));
    test_support::TempDir home("vantle-updates");
    // The closes must follow the stored checks, and the harness runs checks as tasks: a shell
    // coprocess writes them only once both answers are out.
    std::string args;
    // Single quotes keep the shell from touching the values; the address and the key contain none
    // themselves.
    for (const auto& arg : feed_args(server.url()))
        args += " '" + arg + "'";
    const std::string check_line = check("stable").dump();
    // $0 is the probe's path, given as the argument after the script. P[1] is the probe's input
    // and P[0] its output. Both `read` commands must return before the closes are written, and
    // closing P[1] ends the input so that the final `cat` reaches an end.
    const std::string script = "coproc P { \"$0\"" + args +
                               "; }\n"
                               "printf '%s\\n%s\\n' '" +
                               check_line + "' '" + check_line +
                               "' >&\"${P[1]}\"\n"
                               "read -r a <&\"${P[0]}\"; read -r b <&\"${P[0]}\"; echo \"$a\"; echo \"$b\"\n"
                               "printf '%s\\n' '{\"cmd\":\"plugin:resources|close\",\"args\":{\"rid\":1}}' "
                               "'{\"cmd\":\"plugin:resources|close\",\"args\":{\"rid\":2}}' "
                               "'{\"cmd\":\"plugin:resources|close\",\"args\":{\"rid\":1}}' >&\"${P[1]}\"\n"
                               "exec {P[1]}>&-\n"
                               "cat <&\"${P[0]}\"\n";
    // The time limit matters because a `read` would wait without end if the probe stayed alive but
    // gave no answer.
    auto result =
        test_support::run({"/bin/bash", "-c", script, std::string(VANTLE_BIN_DIR) + "/vantle-invoke-probe"},
                          {.env = test_support::IsolatedHome::env_for(
                               home.path, {{"http_proxy", std::nullopt}, {"all_proxy", std::nullopt}}),
                           .timeout_ms = 60000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    std::vector<json> lines;
    std::istringstream out(result.out);
    // With exceptions off, a line that is not JSON becomes a discarded value. The comparisons
    // below then fail with the output shown, where a throw would hide it.
    for (std::string line; std::getline(out, line);)
        lines.push_back(json::parse(line, nullptr, false));
    // Two echoed check answers and three close answers.
    ASSERT_EQ(lines.size(), 5u) << result.out << result.err;
    // The ids of a fresh page begin at 1; the two checks may finish in either order.
    std::set<json> rids = {lines[0]["ok"]["rid"], lines[1]["ok"]["rid"]};
    EXPECT_EQ(rids, (std::set<json>{1, 2})) << result.out;
    EXPECT_EQ(lines[2], json::parse(R"({"ok":null})"));
    EXPECT_EQ(lines[3], json::parse(R"({"ok":null})"));
    // Id 1 was closed two calls earlier, and closing id 2 in between did not bring it back.
    EXPECT_EQ(lines[4], json::parse(R"({"error":"resource id 1 is invalid"})"));
}

TEST(CheckForUpdate, FeedAtTheRunningVersionAnswersNull) {
    test_support::FeedServer server;
    server.serve(test_support::feed("0.18.0-beta.15"));
    auto run = invoke(feed_args(server.url()), {check("stable")});
    ASSERT_EQ(run.lines.size(), 1u) << run.err;
    // Being up to date is a success with nothing to offer, not an error.
    EXPECT_EQ(run.lines[0], json::parse(R"({"ok":null})"));
}

TEST(CheckForUpdate, DateAndBodyAreNullWhenTheFeedHasNone) {
    test_support::FeedServer server;
    // This replaces the default notes and date. The trailing comma is needed, as feed() puts
    // "platforms" straight after it. A numeric pub_date gives a null date, yet rawJson still holds
    // the number.
    server.serve(test_support::feed("0.18.0", R"("pub_date":1765000000,)"));
    auto run = invoke(feed_args(server.url()), {check("stable")});
    ASSERT_EQ(run.lines.size(), 1u) << run.err;
    EXPECT_TRUE(run.lines[0]["ok"]["date"].is_null()) << run.texts[0];
    EXPECT_TRUE(run.lines[0]["ok"]["body"].is_null()) << run.texts[0];
    EXPECT_EQ(run.lines[0]["ok"]["rawJson"]["pub_date"], 1765000000);
}

TEST(CheckForUpdate, RefusalsInTheirOrder) {
    test_support::FeedServer server;
    server.serve(test_support::feed("0.18.0"));
    // Three different refusals: "nightly" is a known channel without a feed, "beta" is not a
    // channel at all, and the last call has no channel key.
    auto run =
        invoke(feed_args(server.url()),
               {check("nightly"), check("beta"), {{"cmd", "check_for_update"}, {"args", json::object()}}});
    ASSERT_EQ(run.lines.size(), 3u) << run.err;
    EXPECT_EQ(run.lines[0]["error"], "This build has no update feed for that channel");
    EXPECT_EQ(run.lines[1]["error"], "invalid args `channel` for command `check_for_update`: unknown variant "
                                     "`beta`, expected `stable` or `nightly`");
    EXPECT_EQ(run.lines[2]["error"], "invalid args `channel` for command `check_for_update`: command "
                                     "check_for_update missing required key channel");
    // Nightly has no feed: nothing was asked of the server.
    EXPECT_EQ(server.requests(), 0);

    // An endpoint that is no URL answers the parser's reason.
    auto bad = invoke(feed_args("https://:443/download/latest.json"), {check("stable")});
    ASSERT_EQ(bad.lines.size(), 1u) << bad.err;
    EXPECT_EQ(bad.lines[0]["error"], "empty host");
    auto relative = invoke(feed_args("download/latest.json"), {check("stable")});
    ASSERT_EQ(relative.lines.size(), 1u) << relative.err;
    EXPECT_EQ(relative.lines[0]["error"], "relative URL without a base");
}

TEST(CheckForUpdate, UnusableFeedsAnswerTheUpdatersMessageAndStoreNothing) {
    test_support::FeedServer server;
    int gone_port = 0;
    {
        // Borrows a free port and gives it up at the end of the block, leaving an address where
        // nobody listens. `server` already holds its own port, so the two differ.
        test_support::FeedServer gone;
        // rfind finds the colon before the port, and stoi stops at the slash:
        // "40123/download/latest.json" gives 40123.
        gone_port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(gone_port) + "/download/latest.json";
    // Answers with the id it was given. Sent after a failed check it must get 1; a check that had
    // stored an update would have taken that id and left 2.
    const json add = {{"cmd", "probe_add_resource"}, {"args", {{"kind", "apple"}}}};

    server.serve("not json");
    auto not_json = invoke(feed_args(server.url()), {check("stable"), add});
    ASSERT_EQ(not_json.lines.size(), 2u) << not_json.err;
    EXPECT_EQ(not_json.lines[0]["error"], "The update feed could not be read: it is not JSON.");
    // The page's first object after the failed check still has the first id: nothing was stored.
    EXPECT_EQ(not_json.lines[1]["ok"], 1);

    auto missing = invoke(feed_args(server.url("/nothing/here.json")), {check("stable"), add});
    ASSERT_EQ(missing.lines.size(), 2u) << missing.err;
    EXPECT_EQ(missing.lines[0]["error"], "The update feed could not be read: the server answered HTTP 404.");
    EXPECT_EQ(missing.lines[1]["ok"], 1);

    auto closed = invoke(feed_args(unreachable), {check("stable"), add});
    ASSERT_EQ(closed.lines.size(), 2u) << closed.err;
    ASSERT_TRUE(closed.lines[0]["error"].is_string()) << closed.texts[0];
    // Only the beginning is compared, since the rest depends on how the connection failed.
    EXPECT_TRUE(
        closed.lines[0]["error"].get<std::string>().starts_with("The update feed could not be read: "))
        << closed.texts[0];
    EXPECT_EQ(closed.lines[1]["ok"], 1);
}

TEST(CheckForUpdate, WithoutSelfUpdateNothingIsCheckedAndThereIsNoUpdater) {
    test_support::FeedServer server;
    server.serve(test_support::feed("0.18.0"));
    const json plugin = {{"cmd", "plugin:updater|check"}};
    // Each case lacks one thing an updating build needs, or several. The blank endpoint and key
    // are spaces and a tab, so whitespace counts the same as no value.
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"self-update off",
         {"--self-update", "off", "--update-endpoint", server.url(), "--update-pubkey", KEY}},
        {"empty endpoint", feed_args("  ")},
        {"empty key", feed_args(server.url(), " \t")},
        {"no build values", {"--self-update", "on"}},
    };
    for (const auto& c : cases) {
        // "nightly" gets the same answer as "stable" here, so this refusal comes before the one
        // about a channel without a feed.
        auto run = invoke(c.args, {check("stable"), check("nightly"), plugin});
        ASSERT_EQ(run.lines.size(), 3u) << c.what << run.err;
        EXPECT_EQ(run.lines[0]["error"], "This build does not update itself") << c.what;
        EXPECT_EQ(run.lines[1]["error"], "This build does not update itself") << c.what;
        EXPECT_EQ(run.lines[2]["error"], "plugin updater not found") << c.what;
    }
    // One server is shared by the cases, so zero covers them together.
    EXPECT_EQ(server.requests(), 0);
}

TEST(UpdaterPlugin, HasNoAddressOfItsOwn) {
    test_support::FeedServer server;
    // The plugin does exist in this build, unlike in the test above, but the endpoint on the
    // command line serves check_for_update and is not lent to the plugin's own check.
    auto run = invoke(feed_args(server.url()), {{{"cmd", "plugin:updater|check"}}});
    ASSERT_EQ(run.lines.size(), 1u) << run.err;
    EXPECT_EQ(run.lines[0]["error"], "The updater has no update address.");
    EXPECT_EQ(server.requests(), 0);
}

TEST(UpdaterOptions, OnlyTheProbeBuildTakesTheUpdateValues) {
    test_support::TempDir home("vantle-updates");
    // No program is named here, so the default one runs. It rejects the option while reading its
    // arguments and exits with 2, with no call sent.
    auto run = test_support::run_harness(
        "", {.args = {"--update-endpoint", "https://example.com/x"}, .home = home.path});
    EXPECT_EQ(run.result.exit_code, 2);
    EXPECT_NE(run.result.err.find("unknown option \"--update-endpoint\""), std::string::npos)
        << run.result.err;
}

TEST(OpenUpdaterWindow, OnlyTheEditorOpensIt) {
    // Both calls carry the label of a window other than the editor. The second also has a title of
    // the wrong type and gets the argument error, so arguments are read before the window is
    // judged.
    auto run = invoke(
        {},
        {{{"cmd", "open_updater_window"}, {"args", {{"title", "Software Update"}}}, {"label", "permission"}},
         {{"cmd", "open_updater_window"}, {"args", {{"title", 5}}}, {"label", "permission"}}});
    ASSERT_EQ(run.lines.size(), 2u) << run.err;
    EXPECT_EQ(run.lines[0]["error"], "Only the editor opens the Software Update window.");
    EXPECT_EQ(run.lines[1]["error"], "invalid args `title` for command `open_updater_window`: invalid type: "
                                     "integer `5`, expected a string");
}
