// The "menu" core module through vantle-invoke, one call at a time: a page's menus as values
// (no display there, so nothing is shown).
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using Json = nlohmann::json;

namespace {

Json ok(Json value) {
    return {{"ok", std::move(value)}};
}
Json error(const std::string& text) {
    return {{"error", text}};
}

// Takes the ids from one level of the answer and does not descend into submenus. at() throws when
// the answer is an error, which fails the test instead of giving an empty list.
std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& item : answer.at("ok"))
        out.push_back(item.at("id"));
    return out;
}

} // namespace

// One menu lives through most of the test, so each step builds on those before it, and moving or
// removing one changes the lists and positions expected later.
TEST(MenuModule, ItemsAsValues) {
    test_support::TempDir home("vantle-menu-module");
    // Declared after `home`, so the harness is destroyed first, while its folder still exists.
    test_support::LiveHarness harness(home.path.string());
    auto made =
        harness
            .call("plugin:menu|new",
                  {{"items",
                    {{{"id", "a"}, {"text", "A"}},
                     {{"id", "c"}, {"text", "C"}, {"kind", "check"}, {"checked", true}},
                     {{"id", "sub"}, {"text", "More"}, {"items", {{{"id", "deep"}, {"text", "Deep"}}}}}}}})
            .answer;
    ASSERT_TRUE(made.contains("ok")) << made;
    const Json rid = made["ok"];
    // `args` is taken by value so that the menu's `rid` can be added to it; the steps through this
    // helper all act on the menu made above.
    auto call = [&](const char* cmd, Json args) {
        args["rid"] = rid;
        return harness.call(std::string("plugin:menu|") + cmd, args).answer;
    };
    EXPECT_EQ(ids(call("items", Json::object())), (std::vector<std::string>{"a", "c", "sub"}));
    // `deep` sits inside `sub`, yet its id is found from the top menu.
    EXPECT_EQ(call("get", {{"id", "deep"}})["ok"]["text"], "Deep");
    EXPECT_EQ(call("get", {{"id", "sub"}})["ok"]["kind"], "submenu");

    // Insert positions: the start, the end, past the end.
    EXPECT_EQ(call("insert", {{"items", {{{"id", "first"}}}}, {"position", 0}}), ok(nullptr));
    // The menu now holds first, a, c and sub, so position 4 is just past the last of them.
    EXPECT_EQ(call("insert", {{"items", {{{"id", "end"}}}}, {"position", 4}}), ok(nullptr));
    // With five items in the menu, 99 is cut back to the end and is no error.
    EXPECT_EQ(call("insert", {{"items", {{{"id", "past"}}}}, {"position", 99}}), ok(nullptr));
    EXPECT_EQ(call("prepend", {{"items", {{{"id", "zero"}}}}}), ok(nullptr));
    EXPECT_EQ(
        call("append", {{"items", {{{"kind", "predefined"}, {"predefined", "separator"}, {"id", "sep"}}}}}),
        ok(nullptr));
    EXPECT_EQ(ids(call("items", Json::object())),
              (std::vector<std::string>{"zero", "first", "a", "c", "sub", "end", "past", "sep"}));
    EXPECT_EQ(call("remove", {{"id", "nope"}}), error("This menu holds no item nope."));
    EXPECT_EQ(call("remove", {{"id", "first"}}), ok(nullptr));
    // With `first` gone, `zero` is still at position 0. remove_at answers with the id it removed,
    // or with null when the position holds nothing, whereas remove with an unknown id is an error.
    EXPECT_EQ(call("remove_at", {{"position", 0}}), ok("zero"));
    EXPECT_EQ(call("remove_at", {{"position", 99}}), ok(nullptr));

    // Reading and changing one item.
    EXPECT_EQ(call("is_checked", {{"id", "c"}}), ok(true));
    EXPECT_EQ(call("set_checked", {{"id", "c"}, {"checked", false}}), ok(nullptr));
    EXPECT_EQ(call("is_checked", {{"id", "c"}}), ok(false));
    EXPECT_EQ(call("set_text", {{"id", "deep"}, {"text", "Deeper"}}), ok(nullptr));
    EXPECT_EQ(call("text", {{"id", "deep"}}), ok("Deeper"));
    EXPECT_EQ(call("set_enabled", {{"id", "a"}, {"enabled", false}}), ok(nullptr));
    EXPECT_EQ(call("is_enabled", {{"id", "a"}}), ok(false));
    EXPECT_EQ(call("set_accelerator", {{"id", "a"}, {"accelerator", "CmdOrCtrl+K"}}), ok(nullptr));
    EXPECT_EQ(call("get", {{"id", "a"}})["ok"]["accelerator"], "CmdOrCtrl+K");
    EXPECT_EQ(call("text", {{"id", "nope"}}), error("This menu holds no item nope."));

    // What this desktop has not.
    EXPECT_EQ(
        harness.call("plugin:menu|new", {{"items", {{{"kind", "predefined"}, {"predefined", "services"}}}}})
            .answer,
        error("This desktop has no services menu item."));
    for (const char* name :
         {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
        EXPECT_EQ(call(name, Json::object()), error("This desktop has no application menu.")) << name;
    EXPECT_EQ(call("set_as_window_menu", Json::object()),
              error("The editor window's menu bar is the program's own."));
    EXPECT_EQ(call("set_as_window_menu", {{"label", "main"}}),
              error("The editor window's menu bar is the program's own."));

    // The default menu: the editing items.
    auto defaults = harness.call("plugin:menu|create_default", Json::object()).answer;
    ASSERT_TRUE(defaults.contains("ok"));
    std::vector<std::string> names;
    // Called through `harness` directly, as `call` would overwrite `rid` with that of the first
    // menu.
    const Json listed = harness.call("plugin:menu|items", {{"rid", defaults["ok"]}}).answer;
    // The separator is a predefined item like the others, so it is read by the same key and keeps
    // its place in the order.
    for (const auto& item : listed["ok"])
        names.push_back(item["predefined"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"undo", "redo", "separator", "cut", "copy", "paste", "select_all"}));

    // An image as an item's icon; an id that names no image is refused.
    EXPECT_EQ(call("set_icon", {{"id", "a"}, {"icon", 4242}}).contains("error"), true);
    // Null is accepted where an unknown image id is refused.
    EXPECT_EQ(call("set_icon", {{"id", "a"}, {"icon", nullptr}}), ok(nullptr));
}
