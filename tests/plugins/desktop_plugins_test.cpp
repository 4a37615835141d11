// The dialog, clipboard-manager, notification, shell and os plugins through the real command
// harness: the permission table as each window label, the decode texts, and notifications
// against dunst (the real notification server) on a session bus of the test's own. The harness
// has no display, so dialog and clipboard calls admitted for "main" answer "plugin NAME not
// found"; the probe test drives those on a display.
#include "plugins/desktop_env.hpp"
#include "support/invoke.hpp"
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <thread>

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds one request for the harness; without arguments it sends an empty object rather than null.
Json call(const std::string& cmd, Json args = Json::object()) {
    return Json{{"cmd", cmd}, {"args", std::move(args)}};
}

// Runs the harness once as the window `label`, with one JSON request per input line. Answers come
// back in run.lines in the order of the calls, so callers match them by index and must first
// assert that the counts agree. A timeout or bad exit is recorded as a failure here, but the run
// is still returned.
test_support::HarnessRun invoke(const std::vector<Json>& calls, const fs::path& home,
                                const std::string& label,
                                std::map<std::string, std::optional<std::string>> env = {}) {
    std::string input;
    for (const auto& c : calls)
        input += c.dump() + "\n";
    auto run =
        test_support::run_harness(input, {.args = {"--label", label}, .home = home, .env = std::move(env)});
    EXPECT_FALSE(run.result.timed_out);
    // A command that answers with an error does not change the exit code, so zero is expected even
    // for runs made up of refusals.
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    return run;
}

Json error(const std::string& text) {
    return Json{{"error", text}};
}
Json ok(Json value) {
    return Json{{"ok", std::move(value)}};
}

// The ACL test for "main" relies on the sizes of this list and the next: three dialog keys fill
// answers 0 to 2 and three clipboard keys answers 3 to 5. Adding a key means moving those bounds.
const char* const DIALOG_KEYS[] = {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message"};
const char* const CLIPBOARD_KEYS[] = {"plugin:clipboard-manager|read_text",
                                      "plugin:clipboard-manager|write_text",
                                      "plugin:clipboard-manager|write_html"};
const char* const NOTIFICATION_COMMANDS[] = {"batch",
                                             "cancel",
                                             "check_permissions",
                                             "create_channel",
                                             "delete_channel",
                                             "get_active",
                                             "get_pending",
                                             "is_permission_granted",
                                             "list_channels",
                                             "notify",
                                             "permission_state",
                                             "register_action_types",
                                             "register_listener",
                                             "remove_active",
                                             "remove_listener",
                                             "request_permission",
                                             "show"};

// A private bus with dunst on a display of its own, for one test.
struct NotificationDesk {
    // Member order matters. Members are built top down and destroyed bottom up, so dunst goes
    // first, while the bus it holds a reference to, its display and the folder with its
    // configuration still exist.
    test_support::TempDir home{"vantle-desktop-plugins"};
    test_support::OwnDisplay display{test_support::OwnDisplay::WindowManager::none};
    test_support::PrivateBus bus{home.path / "bus"};
    // Stays empty when the display or the bus did not come up, which ready() then reports as
    // false.
    std::optional<test_support::Dunst> dunst;

    NotificationDesk() {
        if (display.ready() && !bus.address().empty())
            dunst.emplace(bus, display.name(), home.path);
    }
    bool ready() const { return dunst && dunst->ready(); }
    // The harness is given the bus address and not the display: it reaches dunst over the bus, and
    // dunst does the showing.
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    }
};

// The active list's (title, body) pairs.
std::set<std::pair<std::string, std::string>> titles(const Json& answer) {
    std::set<std::pair<std::string, std::string>> found;
    // An answer without "ok", such as an error, gives an empty set. A body that is not a string
    // becomes "-", which keeps a note without a body apart from one whose body is the empty
    // string.
    for (const auto& note : answer.value("ok", Json::array()))
        found.emplace(note.value("title", ""),
                      note["body"].is_string() ? note["body"].get<std::string>() : "-");
    return found;
}

} // namespace

TEST(DesktopPluginAcl, UpdaterAndPermissionWindowsAreRefusedEveryKey) {
    test_support::TempDir home("vantle-desktop-plugins");
    std::vector<std::string> keys(std::begin(DIALOG_KEYS), std::end(DIALOG_KEYS));
    keys.insert(keys.end(), std::begin(CLIPBOARD_KEYS), std::end(CLIPBOARD_KEYS));
    for (const char* command : NOTIFICATION_COMMANDS)
        keys.push_back(std::string("plugin:notification|") + command);
    std::vector<Json> calls;
    // One set of arguments serves all the keys, though it fits few of them: notify, for instance,
    // gets no `options`. The answer must still be the ACL text, which shows that permission is
    // checked before arguments are decoded.
    for (const auto& key : keys)
        calls.push_back(call(key, {{"message", "x"}, {"text", "x"}, {"html", "x"}}));
    for (const char* label : {"updater", "permission"}) {
        auto run = invoke(calls, home.path, label);
        // Stops the test here if an answer is missing, since the loop below indexes run.lines by
        // the position of the key.
        ASSERT_EQ(run.lines.size(), keys.size()) << run.result.out;
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(run.lines[i], error("Command " + keys[i] + " not allowed by ACL")) << label;
    }
}

TEST(DesktopPluginAcl, MainReachesDialogsAndClipboardButNoShellOrOsKey) {
    test_support::TempDir home("vantle-desktop-plugins");
    std::vector<Json> calls;
    for (const char* key : DIALOG_KEYS)
        calls.push_back(call(key, {{"message", "x"}}));
    for (const char* key : CLIPBOARD_KEYS)
        calls.push_back(call(key, {{"text", "x"}, {"html", "x"}}));
    // read_image is refused although other commands of the same plugin are admitted, so permission
    // goes by command, not by plugin.
    const char* const refused[] = {"plugin:shell|open", "plugin:shell|execute", "plugin:os|platform",
                                   "plugin:os|arch", "plugin:clipboard-manager|read_image"};
    for (const char* key : refused)
        calls.push_back(call(key));
    auto run = invoke(calls, home.path, "main");
    ASSERT_EQ(run.lines.size(), calls.size()) << run.result.out;
    // "not found" is the passing result here: the call got through the ACL and failed later,
    // because the harness has no such plugin without a display.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(run.lines[i], error("plugin dialog not found"));
    for (size_t i = 3; i < 6; ++i)
        EXPECT_EQ(run.lines[i], error("plugin clipboard-manager not found"));
    // The rest are the refused keys; the expected text is rebuilt from the request, so new entries
    // in that list need no change here.
    for (size_t i = 6; i < calls.size(); ++i)
        EXPECT_EQ(run.lines[i],
                  error("Command " + calls[i]["cmd"].get<std::string>() + " not allowed by ACL"));
}

TEST(NotificationPlugin, FixedAnswersBadInputAndTheFailureWithoutAServer) {
    test_support::TempDir home("vantle-desktop-plugins");
    // The bus runs with no notification server on it, and it can activate none, so showing a note
    // has to fail while the calls that need no server still answer.
    test_support::PrivateBus bus(home.path / "bus");
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // These commands give the same answer whether or not a server is running. get_active belongs
    // here because nothing has been shown, so its list is empty.
    const std::pair<const char*, Json> fixed[] = {
        {"is_permission_granted", true},    {"request_permission", "granted"},
        {"permission_state", "granted"},    {"check_permissions", "granted"},
        {"get_pending", Json::array()},     {"list_channels", Json::array()},
        {"create_channel", nullptr},        {"delete_channel", nullptr},
        {"register_action_types", nullptr}, {"register_listener", nullptr},
        {"remove_listener", nullptr},       {"get_active", Json::array()},
    };
    std::vector<Json> calls;
    // Again one set of arguments for all rows; a command that has no use for `id` or `event`
    // answers normally.
    for (const auto& [command, answer] : fixed)
        calls.push_back(call(std::string("plugin:notification|") + command, {{"id", "c"}, {"event", "e"}}));
    // Pairs of a full request and its full answer. With valid input the missing server is
    // reported; with bad input the decode text comes instead, so decoding happens before the
    // server is contacted.
    const std::pair<Json, Json> shown[] = {
        {call("plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "B"}}}}),
         error("No notification service is running.")},
        {call("plugin:notification|show", {{"options", {{"title", "T"}}}}),
         error("No notification service is running.")},
        {call("plugin:notification|batch", {{"notifications", Json::array({{{"title", "T"}}})}}),
         error("No notification service is running.")},
        // Bad input answers the decode text and shows nothing.
        {call("plugin:notification|notify", {{"options", {{"body", "B"}}}}),
         error("invalid args `options` for command `notify`: missing field `title`")},
        {call("plugin:notification|notify", {{"options", {{"title", 5}}}}),
         error("invalid args `options` for command `notify`: invalid type: integer `5`, expected a string")},
        {call("plugin:notification|cancel", {{"notifications", Json::array({"x"})}}),
         error(
             "invalid args `notifications` for command `cancel`: invalid type: string \"x\", expected u32")},
        {call("plugin:notification|remove_active", {{"notifications", Json::array({{{"tag", "t"}}})}}),
         error("invalid args `notifications` for command `remove_active`: missing field `id`")},
        // Ids that name nothing of ours are left alone.
        {call("plugin:notification|cancel", {{"notifications", Json::array({7, 8})}}), ok(nullptr)},
        {call("plugin:notification|remove_active", {{"notifications", Json::array({{{"id", 7}}})}}),
         ok(nullptr)},
    };
    for (const auto& [line, answer] : shown)
        calls.push_back(line);
    // Setting the bus address keeps the harness off the bus of the desktop the tests run on, where
    // a real server might answer.
    auto run = invoke(calls, home.path, "main", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_EQ(run.lines.size(), calls.size()) << run.result.out;
    // The index runs on through both loops in the order the calls were queued: answers 0 to 11
    // belong to `fixed` and 12 to 20 to `shown`.
    size_t i = 0;
    for (const auto& [command, answer] : fixed)
        EXPECT_EQ(run.lines[i++], ok(answer)) << command;
    for (const auto& [line, answer] : shown)
        EXPECT_EQ(run.lines[i++], answer) << line.dump();
}

TEST(NotificationPlugin, ShowsOnDunstAndItsHistoryHoldsThem) {
    NotificationDesk desk;
    ASSERT_TRUE(desk.ready()) << "dunst is needed: scripts/install-deps installs it";
    std::vector<Json> calls = {
        call("plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "B"}}}}),
        call("plugin:notification|batch",
             {{"notifications", Json::array({{{"title", "one"}}, {{"title", "two"}, {"body", "second"}}})}}),
    };
    // The harness has already exited when this returns. The notes are still with dunst, whose
    // configuration gives them no timeout, so the history can be read afterwards.
    auto run = invoke(calls, desk.home.path, "main", desk.env());
    ASSERT_EQ(run.lines.size(), calls.size()) << run.result.out;
    EXPECT_EQ(run.lines[0], ok(nullptr));
    EXPECT_EQ(run.lines[1], ok(nullptr));

    // Closed notifications go to dunst's history.
    EXPECT_EQ(desk.dunst->ctl({"close-all"}).exit_code, 0);
    auto history = desk.dunst->ctl({"history"});
    EXPECT_EQ(history.exit_code, 0) << history.err;
    // Parsing with exceptions off turns bad output into a discarded value, so the assertion below
    // can print what dunstctl wrote instead of the test ending in an exception.
    auto listed = Json::parse(history.out, nullptr, false);
    ASSERT_FALSE(listed.is_discarded()) << history.out;
    std::set<std::pair<std::string, std::string>> found;
    // The entries sit in the first element of "data", and each field is itself an object with its
    // value under another "data".
    for (const auto& entry : listed["data"][0])
        found.emplace(entry["summary"]["data"].get<std::string>(), entry["body"]["data"].get<std::string>());
    // Checks that the three notes are present rather than that the sets are equal, so further
    // history entries would not fail the test.
    EXPECT_TRUE(found.contains({"T", "B"})) << history.out;
    // A note sent without a body has an empty string in dunst's history, whereas the plugin's
    // active list gives no string for it, shown as "-" by titles().
    EXPECT_TRUE(found.contains({"one", ""})) << history.out;
    EXPECT_TRUE(found.contains({"two", "second"})) << history.out;
}

TEST(NotificationPlugin, ActiveListFollowsCancelRemoveAndTheServerClosing) {
    NotificationDesk desk;
    ASSERT_TRUE(desk.ready()) << "dunst is needed: scripts/install-deps installs it";
    auto env = desk.env();
    // One harness process stays up for the whole test, because the later calls act on notes and
    // ids that the earlier ones created.
    test_support::LiveHarness harness(desk.home.path.string(), env);

    // These are assertions, not expectations, because the steps after them need all three notes to
    // exist.
    ASSERT_EQ(
        harness.call("plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "B"}}}}).answer,
        ok(nullptr));
    ASSERT_EQ(
        harness
            .call("plugin:notification|batch",
                  {{"notifications", Json::array({{{"title", "one"}}, {{"title", "two"}, {"body", "2"}}})}})
            .answer,
        ok(nullptr));
    auto active = harness.call("plugin:notification|get_active").answer;
    EXPECT_EQ(titles(active),
              (std::set<std::pair<std::string, std::string>>{{"T", "B"}, {"one", "-"}, {"two", "2"}}))
        << active;
    // Ids are known only once the notes are shown, so they are looked up by title. That works
    // because the three titles differ; a repeated title would keep just the last id.
    std::map<std::string, uint32_t> ids;
    for (const auto& note : active["ok"])
        ids[note["title"]] = note["id"];

    // cancel takes ids, remove_active takes {id} records.
    EXPECT_EQ(harness.call("plugin:notification|cancel", {{"notifications", Json::array({ids["T"]})}}).answer,
              ok(nullptr));
    EXPECT_EQ(titles(harness.call("plugin:notification|get_active").answer),
              (std::set<std::pair<std::string, std::string>>{{"one", "-"}, {"two", "2"}}));
    // The extra `tag` is accepted beside the id and does not stop the note from being removed:
    // "one" goes and "two" stays.
    EXPECT_EQ(harness
                  .call("plugin:notification|remove_active",
                        {{"notifications", Json::array({{{"id", ids["one"]}, {"tag", "x"}}})}})
                  .answer,
              ok(nullptr));
    EXPECT_EQ(titles(harness.call("plugin:notification|get_active").answer),
              (std::set<std::pair<std::string, std::string>>{{"two", "2"}}));

    // The server closes the last one: NotificationClosed takes it off the list. The loop below
    // waits for the signal; the harness's own watchdog ends it if the signal never comes.
    ASSERT_EQ(desk.dunst->ctl({"close-all"}).exit_code, 0);
    // Declared outside the loop so that the last answer is still there for the final check, which
    // prints it if the list never emptied.
    Json left;
    // At most 500 rounds with 20 ms pauses, about 10 seconds plus the time of the calls. dunstctl
    // can return before the harness has handled the signal, so a single look could still find
    // "two" in the list.
    for (int i = 0; i < 500; ++i) {
        left = harness.call("plugin:notification|get_active").answer;
        // Compares the whole answer, so an error does not pass for an empty list and end the wait
        // early.
        if (left == ok(Json::array()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(left, ok(Json::array()));
}
