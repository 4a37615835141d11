// The window and webview modules through the real command harness. The harness has no display:
// the permission table still decides who may call what, arguments are decoded and the checks
// that need no window answer their own texts; a call that would reach a window answers
// "plugin window not found" (or "plugin webview not found").
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

// One request and its whole expected answer. `label` is the window the call is made from, which
// the permission table goes by. Empty braces for `args` make a JSON null, not an empty object, and
// such a call counts as one without arguments.
struct Case {
    const char* label;
    const char* cmd;
    Json args;
    Json answer; // {"ok": ...} or {"error": ...}
};

// The refusal names the full command with its `plugin:` prefix, unlike the decode texts, which use
// the bare command name.
Json acl(const std::string& cmd) {
    return {{"error", "Command " + cmd + " not allowed by ACL"}};
}
const Json NO_WINDOW = {{"error", "plugin window not found"}};
const Json NO_WEBVIEW = {{"error", "plugin webview not found"}};

// The requests go to one harness run as a single input, a line each, and the answers come back in
// the same order, so answer i belongs to case i.
void run_cases(const std::vector<Case>& cases) {
    // Each list of cases runs in its own temporary home, so what one list leaves there cannot
    // change another.
    test_support::TempDir home("vantle-windows");
    std::string input;
    // dump() without an indent keeps a request on one line and escapes newlines inside strings,
    // which the line-based input needs.
    for (const auto& c : cases)
        input += Json{{"cmd", c.cmd}, {"args", c.args}, {"label", c.label}}.dump() + "\n";
    auto run = test_support::run_harness(input, {.home = home.path});
    // A failed assert returns from this function only; a test that calls it goes on with whatever
    // follows the call.
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    // A missing or extra line would shift the pairing, so the counts must agree before the lines
    // are compared by index.
    ASSERT_EQ(run.lines.size(), cases.size()) << run.result.out << run.result.err;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(run.lines[i], cases[i].answer)
            << cases[i].label << " " << cases[i].cmd << " " << cases[i].args;
}

// Options that pass the checks of create_webview_window, so for this call the windows differ only
// in whether they are permitted.
const Json PAGE = {{"options", {{"label", "chat-1"}, {"url", "pages/chat.html"}}}};

} // namespace

// Who may call what, for the three windows with grants and one without.
TEST(WindowModules, PermissionTableDecidesPerWindow) {
    // Both sizes are given, so that for a permitted caller set_size gets past decoding and answers
    // from the window lookup.
    const Json size = {{"width", 420}, {"height", 300}};
    // The caller's own grants count and not those of the window named in `args`: `permission` may
    // show `main`, while `main` may not call show at all. Grants go by command, so `updater` may
    // use both close and destroy where `permission` has only close. A window without grants is
    // refused even plain queries such as title, and a command that does not exist gets the same
    // text as one that is not permitted.
    run_cases({
        {"main", "plugin:window|hide", {}, acl("plugin:window|hide")},
        {"main", "plugin:window|show", {}, acl("plugin:window|show")},
        {"main", "plugin:window|set_size", size, acl("plugin:window|set_size")},
        {"main", "plugin:window|minimize", {}, NO_WINDOW},
        {"main", "plugin:window|toggle_maximize", {}, NO_WINDOW},
        {"main", "plugin:window|set_decorations", {{"decorations", false}}, NO_WINDOW},
        {"main", "plugin:window|close", {}, NO_WINDOW},
        {"main", "plugin:window|internal_toggle_maximize", {}, NO_WINDOW},
        {"main", "plugin:webview|create_webview_window", PAGE, NO_WEBVIEW},
        {"permission", "plugin:window|hide", {}, NO_WINDOW},
        {"permission", "plugin:window|show", {{"label", "main"}}, NO_WINDOW},
        {"permission", "plugin:window|set_size", size, NO_WINDOW},
        {"permission", "plugin:window|set_focus", {}, NO_WINDOW},
        {"permission", "plugin:window|unminimize", {}, NO_WINDOW},
        {"permission", "plugin:window|close", {}, NO_WINDOW},
        {"permission", "plugin:window|minimize", {}, acl("plugin:window|minimize")},
        {"permission", "plugin:window|destroy", {}, acl("plugin:window|destroy")},
        {"permission", "plugin:window|start_dragging", {}, acl("plugin:window|start_dragging")},
        {"permission", "plugin:webview|create_webview_window", PAGE,
         acl("plugin:webview|create_webview_window")},
        {"permission", "plugin:webview|get_all_webviews", {}, NO_WEBVIEW},
        {"permission", "plugin:updater|check", {}, acl("plugin:updater|check")},
        {"permission",
         "plugin:opener|open_url",
         {{"url", "https://example.com/"}},
         acl("plugin:opener|open_url")},
        {"updater", "plugin:window|close", {}, NO_WINDOW},
        {"updater", "plugin:window|destroy", {}, NO_WINDOW},
        {"updater", "plugin:window|start_dragging", {}, NO_WINDOW},
        {"updater", "plugin:window|hide", {}, acl("plugin:window|hide")},
        {"updater", "plugin:window|minimize", {}, acl("plugin:window|minimize")},
        {"updater",
         "plugin:window|set_decorations",
         {{"decorations", true}},
         acl("plugin:window|set_decorations")},
        {"updater", "plugin:webview|create_webview_window", PAGE,
         acl("plugin:webview|create_webview_window")},
        {"updater", "plugin:webview|webview_size", {}, NO_WEBVIEW},
        {"chat-1", "plugin:window|title", {}, acl("plugin:window|title")},
        {"chat-1", "plugin:webview|get_all_webviews", {}, acl("plugin:webview|get_all_webviews")},
        {"web-page-0", "plugin:window|is_visible", {}, acl("plugin:window|is_visible")},
        // Meaningful only on other platforms: null, window or not.
        {"main", "plugin:window|activity_name", {}, {{"ok", nullptr}}},
        {"updater", "plugin:window|scene_identifier", {}, {{"ok", nullptr}}},
        {"main", "plugin:window|no_such_command", {}, acl("plugin:window|no_such_command")},
    });
}

// Missing and mistyped arguments answer the road's decode texts before anything else.
TEST(WindowModules, DecodeTexts) {
    // `key` is the top-level argument. For a fault inside `options` it stays `options`, and only
    // the reason tells of the field, as in "missing field `label`".
    auto invalid = [](const char* key, const char* cmd, const std::string& reason) {
        return Json{{"error", fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason)}};
    };
    // The callers are ones the table permits, as a refusal would come before decoding and hide
    // these texts. Arguments that are right are passed over: with x given as 1, monitor_from_point
    // complains of y. Whole numbers are accepted where f64 is expected, so a width of 420 without
    // a height brings a complaint about the height alone. A missing argument names the command and
    // the key, while a missing field within `options` names just the field.
    run_cases({
        {"permission",
         "plugin:window|set_size",
         {{"height", 300}},
         invalid("width", "set_size", "command set_size missing required key width")},
        {"permission",
         "plugin:window|set_size",
         {{"width", 420}},
         invalid("height", "set_size", "command set_size missing required key height")},
        {"permission",
         "plugin:window|set_size",
         {{"width", "420"}, {"height", 300}},
         invalid("width", "set_size", "invalid type: string \"420\", expected f64")},
        {"permission",
         "plugin:window|hide",
         {{"label", 5}},
         invalid("label", "hide", "invalid type: integer `5`, expected a string")},
        {"main",
         "plugin:window|set_decorations",
         {},
         invalid("decorations", "set_decorations",
                 "command set_decorations missing required key decorations")},
        {"main",
         "plugin:window|set_decorations",
         {{"decorations", "no"}},
         invalid("decorations", "set_decorations", "invalid type: string \"no\", expected a boolean")},
        {"main",
         "plugin:window|monitor_from_point",
         {{"x", 1}},
         invalid("y", "monitor_from_point", "command monitor_from_point missing required key y")},
        {"main",
         "plugin:webview|create_webview_window",
         {},
         invalid("options", "create_webview_window",
                 "command create_webview_window missing required key options")},
        {"main",
         "plugin:webview|create_webview_window",
         {{"options", "main"}},
         invalid("options", "create_webview_window",
                 "invalid type: string \"main\", expected struct WindowConfig")},
        {"main",
         "plugin:webview|create_webview_window",
         {{"options", {{"url", "index.html"}}}},
         invalid("options", "create_webview_window", "missing field `label`")},
        {"main",
         "plugin:webview|create_webview_window",
         {{"options", {{"label", "x"}, {"width", "wide"}}}},
         invalid("options", "create_webview_window", "invalid type: string \"wide\", expected f64")},
        {"main",
         "plugin:webview|create_webview_window",
         {{"options", {{"label", "x"}, {"visible", 1}}}},
         invalid("options", "create_webview_window", "invalid type: integer `1`, expected a boolean")},
    });
}

// What create_webview_window refuses before any window is made, and what it lets through.
TEST(WindowModules, CreateWebviewWindowChecksItsOptions) {
    // An empty address gets this text too, whereas leaving `url` out is accepted.
    const Json refused = {{"error", "The window can show only the application's pages or web addresses."}};
    const Json zero = {{"error", "The window size must be above 0 and at most 65535 in each direction."}};
    // Equal sizes pass: a width of 300 against a minimum of 300 goes through, while a height of
    // 100 against 101 is refused.
    const Json below = {{"error", "The window size is below the window's minimum size."}};
    auto create = [](Json options) { return Json{{"options", std::move(options)}}; };
    // The calls come from `main`, which the table permits, so each answer is the result of the
    // option checks. The label `web-page-0` and the empty one are refused with the label quoted in
    // the text. NO_WEBVIEW at the end of the list means that the checks passed: a page that does
    // not exist is not refused here, and a negative x is a valid position, unlike a negative
    // height.
    run_cases({
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"}, {"url", "file:///etc/passwd"}}), refused},
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"}, {"url", "javascript:alert(1)"}}), refused},
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"}, {"url", "ftp://example.com/"}}), refused},
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"}, {"url", "data:text/html,hi"}}), refused},
        {"main", "plugin:webview|create_webview_window", create({{"label", "a"}, {"url", ""}}), refused},
        {"main", "plugin:webview|create_webview_window", create({{"label", "a"}, {"width", 0}}), zero},
        {"main", "plugin:webview|create_webview_window", create({{"label", "a"}, {"height", -5}}), zero},
        {"main", "plugin:webview|create_webview_window", create({{"label", "a"}, {"minWidth", 0}}), zero},
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"}, {"width", 300}, {"minWidth", 400}}), below},
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"}, {"height", 100}, {"minHeight", 101}}), below},
        {"main",
         "plugin:webview|create_webview_window",
         create({{"label", "web-page-0"}}),
         {{"error", "The label `web-page-0` cannot name a window."}}},
        {"main",
         "plugin:webview|create_webview_window",
         create({{"label", ""}}),
         {{"error", "The label `` cannot name a window."}}},
        // Through to the (missing) windows: our pages by relative path, known or not, and web addresses.
        {"main", "plugin:webview|create_webview_window", create({{"label", "a"}}), NO_WEBVIEW},
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"}, {"url", "pages/nowhere.html"}}), NO_WEBVIEW},
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"}, {"url", "https://example.com/"}}), NO_WEBVIEW},
        {"main", "plugin:webview|create_webview_window",
         create({{"label", "a"},
                 {"url", "http://127.0.0.1:8080/x"},
                 {"width", 300},
                 {"minWidth", 300},
                 {"x", -20},
                 {"y", 40},
                 {"center", false},
                 {"resizable", false},
                 {"alwaysOnTop", true}}),
         NO_WEBVIEW},
    });
}
