// The core modules (app, path, event, resources) through the real command harness: plugin keys
// pass the application's permission table as the call's label, then reach the same bodies.
#include "support/files.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test_support::write_file;

// One input line for the harness. Without a label the key is left out altogether, and the call
// runs under the label the harness was started with.
Json call(const std::string& cmd, Json args = Json::object(),
          std::optional<std::string> label = std::nullopt) {
    Json line{{"cmd", cmd}, {"args", std::move(args)}};
    if (label)
        line["label"] = *label;
    return line;
}

// Runs all the calls in one harness process, so listeners and resources made by an early call are
// there for the later ones. Tests that need a changed folder or start label between calls use a
// new run.
test_support::HarnessRun invoke(const std::vector<Json>& calls, const fs::path& home,
                                std::map<std::string, std::optional<std::string>> env = {},
                                const std::string& program = "vantle-invoke",
                                std::vector<std::string> args = {}) {
    // The harness reads one call per line; dump() writes a line break inside a string as \n, so a
    // call never spreads over two lines.
    std::string input;
    for (const auto& c : calls)
        input += c.dump() + "\n";
    auto run = test_support::run_harness(
        input, {.program = program, .args = std::move(args), .home = home, .env = std::move(env)});
    // ASSERT cannot be used in a function that returns a value, so a failed run still comes back
    // to the caller. That is why the tests check the number of lines before they index them.
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    return run;
}

} // namespace

TEST(AppModule, AnswersWhoTheApplicationIsToItsThreeWindows) {
    test_support::TempDir home("vantle-plugins");
    // Each window gets its own process, started with its label, and must be given the same
    // answers.
    for (const char* label : {"main", "permission", "updater"}) {
        // APPIMAGE and APPDIR are passed without a value so that bundle_type answers null whatever
        // the environment of the tests holds.
        auto run = invoke({call("plugin:app|identifier"), call("plugin:app|name"), call("plugin:app|version"),
                           call("plugin:app|supports_multiple_windows"), call("plugin:app|bundle_type"),
                           call("plugin:app|register_listener", {{"event", "x"}}),
                           call("plugin:app|remove_listener"), call("plugin:app|shell_version")},
                          home.path, {{"APPIMAGE", std::nullopt}, {"APPDIR", std::nullopt}}, "vantle-invoke",
                          {"--label", label});
        ASSERT_EQ(run.lines.size(), 8u) << run.result.out;
        EXPECT_EQ(run.lines[0], Json::parse(R"({"ok":"com.meadowfern.glassriver"})")) << label;
        EXPECT_EQ(run.lines[1], Json::parse(R"({"ok":"Vantle"})"));
        // Tied to the application's version: this text has to change along with it.
        EXPECT_EQ(run.lines[2], Json::parse(R"({"ok":"0.18.0-beta.15"})"));
        EXPECT_EQ(run.lines[3], Json::parse(R"({"ok":true})"));
        EXPECT_EQ(run.lines[4], Json::parse(R"({"ok":null})"));
        EXPECT_EQ(run.lines[5], Json::parse(R"({"ok":null})"));
        EXPECT_EQ(run.lines[6], Json::parse(R"({"ok":null})"));
        // Only the type is checked, so a new shell version does not break the test.
        EXPECT_TRUE(run.lines[7]["ok"].is_string()) << run.lines[7];
    }
}

TEST(AppModule, InsideAnAppImageAndFromAWindowWithoutGrants) {
    test_support::TempDir home("vantle-plugins");
    // The second call alone carries a label of its own, "chat-1". The texts tell two gates apart:
    // the permission table refuses with "not allowed by ACL", while a call it admits can still
    // fail because its plugin is not there.
    auto run = invoke({call("plugin:app|bundle_type"), call("plugin:app|name", {}, "chat-1"),
                       call("plugin:app|app_show"), call("plugin:window|hide"), call("plugin:dialog|open")},
                      home.path, {{"APPIMAGE", "/tmp/Vantle.AppImage"}, {"APPDIR", "/tmp/.mount_Vantle"}});
    ASSERT_EQ(run.lines.size(), 5u) << run.result.out;
    EXPECT_EQ(run.lines[0], Json::parse(R"({"ok":"appimage"})"));
    EXPECT_EQ(run.lines[1], Json::parse(R"({"error":"Command plugin:app|name not allowed by ACL"})"));
    EXPECT_EQ(run.lines[2], Json::parse(R"({"error":"Command plugin:app|app_show not allowed by ACL"})"));
    EXPECT_EQ(run.lines[3], Json::parse(R"({"error":"Command plugin:window|hide not allowed by ACL"})"));
    EXPECT_EQ(run.lines[4], Json::parse(R"({"error":"plugin dialog not found"})"))
        << "admitted for main, but no dialog plugin without a display";
}

// Node's path.posix is the oracle: the same table goes to both, in the same working folder.
TEST(PathModule, AnswersWhatNodesPosixPathAnswers) {
    test_support::TempDir home("vantle-plugins");
    // Empty and dot paths, doubled and trailing slashes, dots that climb above the start or the
    // root, and names whose dots are not all extensions. Each goes to five functions.
    const std::vector<std::string> paths = {
        "",           ".",     "/",         "a//b/", "../a", "a/./b/..",
        ".hidden",    "a.b.c", "/a/b/",     "//a",   "..",   "a/b/../../..",
        "/../x/./y/", "a.",    "dir/.x.md", "./",    "/a//", "x/y.tar.gz"};
    // The empty list, and the list of one empty string, make resolve answer the working folder
    // itself, so both programs must run in the same one. An absolute item in the middle, as in
    // "a", "/b", "c", makes resolve drop what came before it, while join keeps it.
    const std::vector<std::vector<std::string>> lists = {{},
                                                         {""},
                                                         {"a", "b"},
                                                         {"/a", "b/../c", "", "d/"},
                                                         {"a", "/b", "c"},
                                                         {"..", "..", "x"},
                                                         {"/", ".."},
                                                         {"a/", "./", "b"}};
    // The suffix need not start at a dot: "a.b.c" without "b.c" is "a.", and "aa" without "a" is
    // "a". A suffix equal to the whole path leaves an empty name.
    const std::vector<std::pair<std::string, std::string>> exts = {
        {"a.b.c", ".c"},          {"a.b.c", "b.c"}, {".hidden", ".hidden"},
        {"/x/file.txt/", ".txt"}, {"a", "a"},       {"aa", "a"}};

    // Both lists grow together, so entry i of one is the same question as entry i of the other: 18
    // paths by 5 functions, 8 lists by 2 and 6 suffixes make 112. A case added to one only would
    // shift all later comparisons.
    std::vector<Json> calls;
    Json oracle = Json::array();
    for (const auto& p : paths)
        for (const char* fn : {"basename", "dirname", "extname", "normalize", "is_absolute"}) {
            calls.push_back(call(std::string("plugin:path|") + fn, {{"path", p}}));
            // The explicit array keeps a single argument a list, which the script spreads into the
            // call.
            oracle.push_back({fn, Json::array({p})});
        }
    for (const auto& list : lists)
        for (const char* fn : {"join", "resolve"}) {
            calls.push_back(call(std::string("plugin:path|") + fn, {{"paths", list}}));
            oracle.push_back({fn, list});
        }
    for (const auto& [p, ext] : exts) {
        calls.push_back(call("plugin:path|basename", {{"path", p}, {"ext", ext}}));
        oracle.push_back({"basename", Json::array({p, ext})});
    }
    // Only is_absolute is spelled differently in Node. With -e, the first argument after the
    // script is process.argv[1].
    const std::string script =
        "const path = require('path').posix;"
        "const cases = JSON.parse(process.argv[1]);"
        "const names = {is_absolute: 'isAbsolute'};"
        "console.log(JSON.stringify(cases.map(([fn, args]) => {"
        "  const f = path[names[fn] || fn];"
        "  return (fn === 'join' || fn === 'resolve') ? f(...args) : f(...args); })));";
    auto node = test_support::run({"/usr/bin/node", "-e", script, oracle.dump()});
    // Without this stop, a failed Node run would leave output that the parser below throws on.
    ASSERT_EQ(node.exit_code, 0) << node.err;
    Json expected = Json::parse(node.out);

    auto run = invoke(calls, home.path);
    ASSERT_EQ(run.lines.size(), calls.size()) << run.result.out;
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(run.lines[i], (Json{{"ok", expected[i]}})) << calls[i].dump();
}

TEST(PathModule, ResolveDirectoryFindsTheUsersFolders) {
    test_support::TempDir home("vantle-plugins");
    const fs::path h = home.path;
    // Three forms of an entry: a folder below $HOME, an absolute path outside it, and $HOME
    // itself. There is no picture entry, which the "unknown path" case relies on.
    write_file(h / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                            "XDG_DOWNLOAD_DIR=\"/srv/in\"\n"
                                            "XDG_DESKTOP_DIR=\"$HOME\"\n");
    std::map<std::string, std::optional<std::string>> env = {
        {"XDG_RUNTIME_DIR", "/run/user/4242"}, {"XDG_CACHE_HOME", "relative/cache"}, {"TMPDIR", "/var/tmp"}};
    // An added `path` is joined and normalized, so "a/../b.txt" gives b.txt in the home folder,
    // and a null path counts as none. Directory names are case-sensitive: "Home" is refused with
    // the full list of names, so a new name has to be added to that text too.
    struct Case {
        Json args;
        Json answer;
    } cases[] = {
        {{{"directory", "home"}}, {{"ok", h.string()}}},
        {{{"directory", "home"}, {"path", "a/../b.txt"}}, {{"ok", (h / "b.txt").string()}}},
        {{{"directory", "appLocalData"}}, {{"ok", (h / "data/com.meadowfern.glassriver").string()}}},
        {{{"directory", "localData"}}, {{"ok", (h / "data").string()}}},
        {{{"directory", "data"}, {"path", nullptr}}, {{"ok", (h / "data").string()}}},
        {{{"directory", "document"}}, {{"ok", (h / "Docs").string()}}},
        {{{"directory", "runtime"}}, {{"ok", "/run/user/4242"}}},
        {{{"directory", "cache"}}, {{"ok", (h / ".cache").string()}}}, // a relative XDG_CACHE_HOME is ignored
        {{{"directory", "config"}}, {{"ok", (h / "config").string()}}},
        {{{"directory", "temp"}}, {{"ok", "/var/tmp"}}},
        {{{"directory", "download"}, {"path", "x"}}, {{"ok", "/srv/in/x"}}},
        {{{"directory", "desktop"}}, {{"ok", h.string()}}},
        {{{"directory", "picture"}}, {{"error", "unknown path"}}}, // the file names none
        {{{"directory", "Home"}},
         {{"error",
           "invalid args `directory` for command `resolve_directory`: unknown variant `Home`, expected "
           "one of `home`, `appLocalData`, `localData`, `data`, `document`, `runtime`, `cache`, "
           "`config`, `temp`, `download`, `desktop`, `picture`"}}},
        {{{"path", "x"}},
         {{"error", "invalid args `directory` for command `resolve_directory`: command resolve_directory "
                    "missing required key directory"}}},
    };
    // The calls are built in the order of the cases, so one index serves both when the answers are
    // compared.
    std::vector<Json> calls;
    for (const auto& c : cases)
        calls.push_back(call("plugin:path|resolve_directory", c.args));
    auto run = invoke(calls, h, env);
    ASSERT_EQ(run.lines.size(), calls.size()) << run.result.out;
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(run.lines[i], cases[i].answer) << cases[i].args.dump();
}

// With no user-dirs.dirs, the Documents folder of the home is the answer, but only if it exists.
// The same call is therefore sent in two runs, before and after the folder is made.
TEST(PathModule, DocumentsWithoutTheDesktopsFile) {
    test_support::TempDir home("vantle-plugins");
    auto document = call("plugin:path|resolve_directory", {{"directory", "document"}});
    auto none = invoke({document}, home.path);
    // at() throws if the harness printed nothing, where plain indexing would be undefined.
    EXPECT_EQ(none.lines.at(0), Json::parse(R"({"error":"unknown path"})"));
    fs::create_directories(home.path / "Documents");
    auto conventional = invoke({document}, home.path);
    EXPECT_EQ(conventional.lines.at(0), (Json{{"ok", (home.path / "Documents").string()}}));
}

TEST(PathModule, BadArgumentsAnswerTheDecodeText) {
    test_support::TempDir home("vantle-plugins");
    // A number for a string, a string for a list, and a missing key. The texts name the command
    // without its plugin: `basename`, not plugin:path|basename.
    auto run = invoke({call("plugin:path|basename", {{"path", 5}}),
                       call("plugin:path|join", {{"paths", "a"}}), call("plugin:path|dirname")},
                      home.path);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0]["error"],
              "invalid args `path` for command `basename`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(run.lines[1]["error"],
              "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence");
    EXPECT_EQ(run.lines[2]["error"],
              "invalid args `path` for command `dirname`: command dirname missing required key path");
}

// A successful emit prints the event and then its own answer, and a refused one prints the error
// alone: five calls give 2 + 2 + 1 + 1 + 1 = 7 lines. A left-out payload is sent as null, and only
// emit_to adds a target to the event line.
TEST(EventModule, EmitAndEmitToPrintOneLineEach) {
    test_support::TempDir home("vantle-plugins");
    auto run =
        invoke({call("plugin:event|emit", {{"event", "menu-event"}, {"payload", "quit"}}),
                call("plugin:event|emit_to", {{"target", "permission"}, {"event", "permission:asked"}}),
                call("plugin:event|emit", {{"event", "with space"}, {"payload", 1}}),
                call("plugin:event|emit_to", {{"target", "main"}, {"event", "a.b"}}),
                call("plugin:event|emit", {{"payload", 1}})},
               home.path);
    std::vector<Json> expected = {
        Json::parse(R"({"event":"menu-event","payload":"quit"})"),
        Json::parse(R"({"ok":null})"),
        Json::parse(R"({"event":"permission:asked","payload":null,"target":"permission"})"),
        Json::parse(R"({"ok":null})"),
        Json::parse(R"({"error":"only alphanumeric, '-', '/', ':', '_' permitted for event names"})"),
        Json::parse(R"({"error":"only alphanumeric, '-', '/', ':', '_' permitted for event names"})"),
        Json::parse(
            R"({"error":"invalid args `event` for command `emit`: command emit missing required key event"})"),
    };
    EXPECT_EQ(run.lines, expected) << run.result.out;
}

TEST(EventModule, ListenersHearTheirLabelsEventsUntilUnlisten) {
    test_support::TempDir home("vantle-plugins");
    // Channel 7 listens for the start label and channel 8 for "permission". emit_to reaches 8
    // alone, the plain emit reaches 7 and then 8. Removing id 1 from the start label leaves the
    // other view's id 1 in place, so payload 3 still reaches 8, though "updater" sent it. The
    // second unlisten finds nothing and answers null all the same.
    auto run =
        invoke({call("plugin:event|listen", {{"event", "ping"}, {"handler", "__CHANNEL__:7"}}),
                call("plugin:event|listen", {{"event", "ping"}, {"handler", "__CHANNEL__:8"}}, "permission"),
                call("plugin:event|emit_to", {{"target", "permission"}, {"event", "ping"}, {"payload", 1}}),
                call("plugin:event|emit", {{"event", "ping"}, {"payload", 2}}),
                call("plugin:event|unlisten", {{"event", "ping"}, {"id", 1}}),
                call("plugin:event|unlisten", {{"event", "ping"}, {"id", 1}}),
                call("plugin:event|emit", {{"event", "ping"}, {"payload", 3}}, "updater"),
                call("plugin:event|listen", {{"event", "bad name"}, {"handler", "__CHANNEL__:9"}}),
                call("plugin:event|listen", {{"event", "ping"}, {"handler", "nope"}})},
               home.path);
    // The order within a call is part of the check: the event line, its deliveries, then the
    // answer. Unlisten ends the channel before it answers, whereas the refused listen answers
    // first. The handler "nope" names no channel, so no end line follows it.
    std::vector<Json> expected = {
        Json::parse(R"({"ok":1})"),
        Json::parse(R"({"ok":1})"), // ids are per web view
        Json::parse(R"({"event":"ping","payload":1,"target":"permission"})"),
        Json::parse(R"({"channel":8,"data":1})"),
        Json::parse(R"({"ok":null})"),
        Json::parse(R"({"event":"ping","payload":2})"),
        Json::parse(R"({"channel":7,"data":2})"),
        Json::parse(R"({"channel":8,"data":2})"),
        Json::parse(R"({"ok":null})"),
        Json::parse(R"({"channel":7,"end":true})"), // unlisten let the listener's channel go
        Json::parse(R"({"ok":null})"),
        Json::parse(R"({"ok":null})"),
        Json::parse(R"({"event":"ping","payload":3})"),
        Json::parse(R"({"channel":8,"data":3})"),
        Json::parse(R"({"ok":null})"),
        Json::parse(R"({"error":"only alphanumeric, '-', '/', ':', '_' permitted for event names"})"),
        Json::parse(R"({"channel":9,"end":true})"), // the refused listener's channel
        Json::parse(
            R"({"error":"invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format"})"),
    };
    EXPECT_EQ(run.lines, expected) << run.result.out;
}

TEST(EventModule, AThousandEventsReachOneListenerInOrder) {
    test_support::TempDir home("vantle-plugins");
    std::vector<Json> calls = {
        call("plugin:event|listen", {{"event", "tick"}, {"handler", "__CHANNEL__:3"}})};
    for (int i = 0; i < 1000; ++i)
        calls.push_back(call("plugin:event|emit", {{"event", "tick"}, {"payload", i}}));
    auto run = invoke(calls, home.path);
    // The next payload expected and also the number received. A lost or swapped event breaks the
    // comparison in the loop; events missing at the end show only in the final count.
    int next = 0;
    // The lines printed for the events themselves and the answers have no "channel" key and are
    // passed over.
    for (const auto& line : run.lines)
        if (line.contains("channel")) {
            EXPECT_EQ(line, (Json{{"channel", 3}, {"data", next}}));
            ++next;
        }
    EXPECT_EQ(next, 1000);
}

TEST(ResourcesModule, IdsBelongToOneViewAndAreNeverReused) {
    test_support::TempDir home("vantle-plugins");
    // The start label holds ids 1 and 2 and "permission" holds its own 1, so id 2 is invalid there
    // both to read and to close. After id 1 is closed, the next resource gets 3 and not the freed
    // 1, so an old id cannot reach a newer object. The last call is stopped by the permission
    // table before any id is looked up.
    auto run = invoke(
        {call("probe_add_resource", {{"kind", "apple"}}), call("probe_add_resource", {{"kind", "pear"}}),
         call("probe_add_resource", {{"kind", "apple"}}, "permission"),
         call("probe_get_resource", {{"rid", 2}, {"kind", "pear"}}),
         call("probe_get_resource", {{"rid", 2}, {"kind", "apple"}}),
         call("probe_get_resource", {{"rid", 2}, {"kind", "pear"}}, "permission"),
         call("plugin:resources|close", {{"rid", 1}}), call("plugin:resources|close", {{"rid", 1}}),
         call("plugin:resources|close", {{"rid", 2}}, "permission"),
         call("probe_add_resource", {{"kind", "pear"}}), call("plugin:resources|close", {{"rid", "1"}}),
         call("plugin:resources|close", {{"rid", 1}}, "chat-1")},
        home.path, {}, "vantle-invoke-probe");
    // A wrong kind and an unknown id have different texts, and the id "1" as a string is refused
    // while the arguments are decoded.
    std::vector<Json> expected = {
        Json::parse(R"({"ok":1})"),
        Json::parse(R"({"ok":2})"),
        Json::parse(R"({"ok":1})"),
        Json::parse(R"({"ok":"pear"})"),
        Json::parse(R"({"error":"resource id 2 holds another kind of object"})"),
        Json::parse(R"({"error":"resource id 2 is invalid"})"),
        Json::parse(R"({"ok":null})"),
        Json::parse(R"({"error":"resource id 1 is invalid"})"),
        Json::parse(R"({"error":"resource id 2 is invalid"})"),
        Json::parse(R"({"ok":3})"),
        Json::parse(
            R"({"error":"invalid args `rid` for command `close`: invalid type: string \"1\", expected u32"})"),
        Json::parse(R"({"error":"Command plugin:resources|close not allowed by ACL"})"),
    };
    EXPECT_EQ(run.lines, expected) << run.result.out;
}

TEST(ProcessPlugin, TheTableAdmitsRestartFromTheUpdaterAndExitFromTheEditorOnly) {
    test_support::TempDir home("vantle-plugins");
    // The harness has no application loop: an admitted call finds no process plugin there.
    const Json missing = Json::parse(R"({"error":"plugin process not found"})");
    // `exit` and `restart` are the expected answers; `missing` in either means that the table let
    // the call through.
    struct Case {
        const char* label;
        Json exit, restart;
    };
    const Case cases[] = {
        {"main", missing, missing},
        {"updater", Json::parse(R"({"error":"Command plugin:process|exit not allowed by ACL"})"), missing},
        {"permission", Json::parse(R"({"error":"Command plugin:process|exit not allowed by ACL"})"),
         Json::parse(R"({"error":"Command plugin:process|restart not allowed by ACL"})")},
    };
    for (const auto& c : cases) {
        // invoke also expects exit code 0, so this shows that a call to exit with code 3 does not
        // end the harness.
        auto run = invoke({call("plugin:process|exit", {{"code", 3}}), call("plugin:process|restart")},
                          home.path, {}, "vantle-invoke", {"--label", c.label});
        ASSERT_EQ(run.lines.size(), 2u) << run.result.out;
        EXPECT_EQ(run.lines[0], c.exit) << c.label;
        EXPECT_EQ(run.lines[1], c.restart) << c.label;
    }
}
