// The resolved permission table and scopes, checked against the tables the product is specified
// by: every key with its grants in order, the counts, the command scopes and the global scopes.

#include "context/generate_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace {

using GrantList = std::vector<std::pair<std::string, uint64_t>>; // window, scope id (0: none)

// A plugin may fill several rows, one per set of windows, but a command may appear in just one of
// them. The order of the windows matters, because grants are compared as ordered lists.
struct Row {
    const char* plugin;
    const char* commands; // space-separated
    const char* windows;  // space-separated, in grant order
};

// The allowed keys by plugin and the windows their grants name.
const Row rows[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
     "shell_version",
     "main permission updater"},
    {"clipboard-manager", "read_text write_html write_text", "main"},
    {"dialog", "message open save", "main"},
    {"event", "emit emit_to listen unlisten", "main permission updater"},
    {"fs",
     "exists fstat lstat mkdir open read read_dir read_file read_text_file remove rename seek stat unwatch "
     "watch write write_file",
     "main"},
    {"image", "from_bytes from_path new rgba size", "main permission updater"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "main permission updater"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types "
     "register_listener remove_active remove_listener request_permission show",
     "main"},
    {"opener", "open_url reveal_item_in_dir", "main updater"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "main permission updater"},
    {"process", "exit", "main"},
    {"process", "restart", "main updater"},
    {"resources", "close", "main permission updater"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "main permission updater"},
    {"updater", "check download download_and_install install", "main updater"},
    {"webview", "create_webview_window", "main"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size",
     "main permission updater"},
    {"window",
     "activity_name available_monitors close current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated "
     "is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
     "is_resizable is_visible monitor_from_point outer_position outer_size primary_monitor "
     "scale_factor scene_identifier theme title",
     "main permission updater"},
    {"window", "destroy start_dragging", "main updater"},
    {"window", "hide set_size show", "permission"},
    {"window", "minimize set_decorations toggle_maximize", "main"},
    {"window", "set_focus unminimize", "main permission"},
};

// Keys whose grants for "main" differ from one grant without scope.
const std::map<std::string, std::vector<uint64_t>> main_grants = {
    {"plugin:fs|read_file", {1}},      {"plugin:fs|open", {2, 4}},
    {"plugin:fs|read_text_file", {3}}, {"plugin:fs|write_file", {4}},
    {"plugin:fs|write", {4}},          {"plugin:fs|rename", {5}},
    {"plugin:fs|exists", {6}},         {"plugin:fs|mkdir", {7}},
    {"plugin:fs|remove", {8}},         {"plugin:dialog|open", {0, 0}},
    {"plugin:dialog|save", {0, 0}},    {"plugin:window|internal_toggle_maximize", {0, 0}},
};

// Splits on any run of whitespace, so the joined string literals in the rows need only one space
// at each seam. An empty text gives an empty list.
std::vector<std::string> words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Expands the rows into the full table, one entry per command. For "restart" of "process" this
// yields the key "plugin:process|restart" with the grants main 0 and updater 0, while "open" of
// "fs" yields main 2 and main 4 from the exceptions above.
std::map<std::string, GrantList> expected_table() {
    std::map<std::string, GrantList> table;
    for (const auto& row : rows) {
        for (const auto& command : words(row.commands)) {
            const std::string key = "plugin:" + std::string(row.plugin) + "|" + command;
            GrantList grants;
            for (const auto& window : words(row.windows)) {
                // Only "main" has exceptions; other windows get a single grant without scope. An
                // exception of {0, 0} means two separate grants without scope, so
                // "internal_toggle_maximize" ends up with four grants: main twice, then permission
                // and updater.
                if (window == "main" && main_grants.contains(key)) {
                    for (uint64_t id : main_grants.at(key))
                        grants.emplace_back("main", id);
                } else {
                    grants.emplace_back(window, 0);
                }
            }
            // A command listed twice would keep its first grants and hide the second row, so the
            // failed insertion is reported with its key.
            EXPECT_TRUE(table.emplace(key, grants).second) << key;
        }
    }
    return table;
}

// The context is generated once and shared by all tests of the suite. They only read it, so their
// order does not matter.
class PermissionTableTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_context = new vantle::context::GeneratedContext(vantle::context::generate_context({}));
    }
    static void TearDownTestSuite() { delete s_context; }
    // Usable only between the suite's setup and teardown, since the pointer is null before and
    // dangling after.
    static const shell::PermissionTable& table() { return s_context->permissions; }
    static vantle::context::GeneratedContext* s_context;
};
// A static member that is not inline needs this definition outside the class.
vantle::context::GeneratedContext* PermissionTableTest::s_context = nullptr;

TEST_F(PermissionTableTest, EveryKeyWithItsGrantsInOrder) {
    std::map<std::string, GrantList> actual;
    for (const auto& [key, grants] : table().allowed) {
        for (const auto& grant : grants) {
            // The first window is read below, so an empty list has to stop the test here. One
            // window per grant also lets each grant be compared as a simple pair.
            ASSERT_EQ(grant.windows.size(), 1u) << key;
            EXPECT_TRUE(grant.webviews.empty()) << key;
            EXPECT_EQ(grant.context, shell::ExecutionContext::local) << key;
            // A missing scope id becomes 0, the same mark the expected table uses for a grant
            // without scope.
            actual[key].emplace_back(grant.windows[0].pattern(), grant.scope_id.value_or(0));
        }
    }
    const auto expected = expected_table();
    for (const auto& [key, grants] : expected)
        EXPECT_EQ(actual[key], grants) << key;
    for (const auto& [key, grants] : actual)
        EXPECT_TRUE(expected.contains(key)) << "unexpected key " << key;
}

TEST_F(PermissionTableTest, Counts) {
    // Counts every grant, including repeated ones for the same window, whereas the sets below
    // count a key once per window.
    size_t grants = 0;
    std::map<std::string, std::set<std::string>> keys_by_window;
    std::map<std::string, size_t> split; // windows of a key joined, e.g. "main,updater"
    for (const auto& [key, list] : table().allowed) {
        grants += list.size();
        // A set sorts the names and drops repeats, so the joined text does not depend on grant
        // order: updater, main and main again give "main,updater".
        std::set<std::string> windows;
        for (const auto& g : list) {
            windows.insert(g.windows[0].pattern());
            keys_by_window[g.windows[0].pattern()].insert(key);
        }
        std::string joined;
        for (const auto& w : windows)
            joined += (joined.empty() ? "" : ",") + w;
        ++split[joined];
    }
    // The numbers confirm each other. The five splits 93, 45, 9, 2 and 3 add up to 152 keys. Of
    // these "main" has 93 + 45 + 9 + 2 = 149, "updater" 93 + 9 = 102 and "permission" 93 + 2 + 3 =
    // 98. That makes 349 pairs of key and window, and the four keys with a second grant for "main"
    // bring the grants to 353.
    EXPECT_EQ(table().allowed.size(), 152u);
    EXPECT_EQ(grants, 353u);
    EXPECT_EQ(keys_by_window["main"].size(), 149u);
    EXPECT_EQ(keys_by_window["updater"].size(), 102u);
    EXPECT_EQ(keys_by_window["permission"].size(), 98u);
    EXPECT_EQ(split["main,permission,updater"], 93u);
    EXPECT_EQ(split["main"], 45u);
    EXPECT_EQ(split["main,updater"], 9u);
    EXPECT_EQ(split["main,permission"], 2u);
    EXPECT_EQ(split["permission"], 3u);
    // With no denied entries, refusals in the tests below come from a missing grant and not from a
    // deny rule.
    EXPECT_TRUE(table().denied.empty());
    EXPECT_FALSE(table().own_commands_looked_up);
}

// Keeps the order and any duplicates, so callers compare exact lists. It also checks that each
// entry has the expected key, which a comparison of the values alone would miss.
std::vector<std::string> values(const std::vector<shell::ScopeEntry>& entries,
                                std::string_view key = "path") {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        EXPECT_EQ(e.key, key);
        out.emplace_back(e.value);
    }
    return out;
}

// Each location is listed twice, because "mcp-*.json" requires the hyphen and so does not cover
// "mcp.json". The order is part of what is compared.
const std::vector<std::string> discovery = {
    "$HOME/Library/Application Support/com.meadowfern.glassriver/mcp.json",
    "$HOME/Library/Application Support/com.meadowfern.glassriver/mcp-*.json",
    "$LOCALDATA/com.meadowfern.glassriver/mcp.json",
    "$LOCALDATA/com.meadowfern.glassriver/mcp-*.json",
    "$HOME/Library/Application Support/Korvelan/mcp.json",
    "$HOME/Library/Application Support/Korvelan/mcp-*.json",
    "$LOCALDATA/Korvelan/mcp.json",
    "$LOCALDATA/Korvelan/mcp-*.json",
    "$RUNTIME/korvelan/mcp.json",
    "$RUNTIME/korvelan/mcp-*.json",
    "$HOME/.korvelan/mcp.json",
    "$HOME/.korvelan/mcp-*.json",
};

TEST_F(PermissionTableTest, CommandScopes) {
    const std::vector<std::string> cache = {"$APPLOCALDATA/cache/**"};
    const std::vector<std::string> none;
    // The ids are those used in the exceptions for "main" above. Scope 2 only denies and scope 4
    // allows the cache, so "plugin:fs|open", which carries both, gets its allowed paths from 4.
    // Scopes 1 and 7 have equal contents but remain separate entries.
    struct {
        uint64_t id;
        std::vector<std::string> allow, deny;
    } expected[] = {
        {1, cache, none},      {2, none, discovery},  {3, {"$HOME/.pi/agent/settings.json"}, none},
        {4, cache, discovery}, {5, cache, discovery}, {6, {"$HOME/.pi/agent/auth.json"}, none},
        {7, cache, none},      {8, cache, discovery},
    };
    // Together with the eight distinct ids checked below, the size rules out any extra scope.
    ASSERT_EQ(table().command_scopes.size(), 8u);
    for (const auto& e : expected) {
        // Looking up an absent id with at() would throw, so a missing scope stops the test here
        // with its id.
        ASSERT_TRUE(table().command_scopes.contains(e.id)) << e.id;
        const auto& lists = table().command_scopes.at(e.id);
        EXPECT_EQ(values(lists.allow), e.allow) << e.id;
        EXPECT_EQ(values(lists.deny), e.deny) << e.id;
    }
}

TEST_F(PermissionTableTest, GlobalScopes) {
    ASSERT_EQ(table().global_scopes.size(), 2u);
    const auto& fs = table().global_scopes.at("fs");
    EXPECT_TRUE(fs.allow.empty());
    // These nine entries stand alone: a folder's contents, or a single file. The loop below adds
    // the locations that need two patterns each.
    std::vector<std::string> deny = {
        "$APPLOCALDATA/CacheStorage/**",     "$APPLOCALDATA/cookies",
        "$APPLOCALDATA/hsts-storage.sqlite", "$APPLOCALDATA/serviceworkers/**",
        "$APPLOCALDATA/WebKitCache/**",      "$APPLOCALDATA/databases/**",
        "$APPLOCALDATA/localstorage/**",     "$APPLOCALDATA/mediakeys/**",
        "$APPLOCALDATA/storage/**",
    };
    for (const char* p : {"$HOME/Library/LaunchAgents", "$DATA/Microsoft/Windows/Start Menu/Programs/Startup",
                          "$DOCUMENT/PowerShell", "$DOCUMENT/WindowsPowerShell", "/usr/local",
                          "/opt/homebrew", "$HOME/bin", "$HOME/n", "$DATA/npm", "$DATA/nvm", "$DATA/fnm",
                          "$LOCALDATA/Volta", "$LOCALDATA/Programs", "$LOCALDATA/Microsoft/WindowsApps",
                          "$HOME/scoop", "$LOCALDATA/agy", "/opt/local", "/home/linuxbrew", "**/.git"}) {
        deny.push_back(p);
        deny.push_back(std::string(p) + "/**");
    }
    // Checks the expected list itself: 9 single entries and 19 pairs make 47. A line lost from the
    // lists above is noticed here, before the comparison.
    EXPECT_EQ(deny.size(), 47u);
    EXPECT_EQ(values(fs.deny), deny);

    const auto& opener = table().global_scopes.at("opener");
    EXPECT_TRUE(opener.deny.empty());
    // The same four patterns occur twice in the real table. Duplicates are kept there and not
    // merged, so the expected list repeats them.
    const std::vector<std::string> urls = {"mailto:*", "tel:*", "http://*", "https://*",
                                           "mailto:*", "tel:*", "http://*", "https://*"};
    EXPECT_EQ(values(opener.allow, "url"), urls);
}

// One call as a window would make it, with whether the table should let it through.
struct CheckCase {
    const char* name;
    const char* window;
    bool admitted;
};

TEST_F(PermissionTableTest, CheckOfCalls) {
    // Among the refused rows are commands granted to other windows only and commands with no grant
    // at all. The last row sends "mai*" as the window's name: the name in a call is plain text, so
    // it does not act as a wildcard that reaches the grants of "main".
    const CheckCase cases[] = {
        {"plugin:window|hide", "main", false},
        {"plugin:window|hide", "permission", true},
        {"plugin:process|restart", "updater", true},
        {"plugin:process|exit", "updater", false},
        {"plugin:fs|read_file", "updater", false},
        {"plugin:dialog|open", "updater", false},
        {"plugin:clipboard-manager|read_text", "updater", false},
        {"plugin:notification|notify", "updater", false},
        {"plugin:updater|check", "permission", false},
        {"plugin:opener|open_url", "permission", false},
        {"plugin:process|restart", "permission", false},
        {"plugin:window|close", "main", true},
        {"plugin:window|close", "permission", true},
        {"plugin:window|close", "updater", true},
        {"plugin:window|set_size", "permission", true},
        {"plugin:window|show", "permission", true},
        {"plugin:window|unminimize", "permission", true},
        {"plugin:window|set_focus", "permission", true},
        {"plugin:window|minimize", "main", true},
        {"plugin:window|minimize", "permission", false},
        {"plugin:window|toggle_maximize", "updater", false},
        {"plugin:window|set_decorations", "updater", false},
        {"plugin:deep-link|get_current", "main", false},
        {"plugin:os|platform", "main", false},
        {"plugin:shell|open", "main", false},
        {"plugin:fs|write_text_file", "main", false},
        {"plugin:fs|read_text_file_lines", "main", false},
        {"plugin:clipboard-manager|read_image", "main", false},
        {"plugin:opener|open_path", "main", false},
        {"plugin:event|listen", "other", false},
        {"plugin:fs|read_file", "mai*", false},
    };
    for (const auto& c : cases) {
        // The webview gets the window's name and the content is the program's own, so the window
        // is what decides. The last argument stays empty, which leaves out the question of whether
        // the plugin is registered.
        auto r = shell::check_command(table(), c.name,
                                      {.window = c.window, .webview = c.window, .own_content = true}, {});
        EXPECT_EQ(r.has_value(), c.admitted) << c.name << " from " << c.window;
        if (!r) {
            // The error is compared whole, because it is the text that names the refused command.
            EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
        }
    }
}

TEST_F(PermissionTableTest, OwnCommandsAndRemoteContent) {
    // The program's own commands are not looked up: admitted for own content from any window.
    EXPECT_TRUE(shell::check_command(table(), "git_status", {.window = "anything", .own_content = true}, {}));
    // Skipping the lookup applies to own content only: the same command from elsewhere is refused,
    // even in "main".
    EXPECT_FALSE(shell::check_command(table(), "git_status", {.window = "main", .own_content = false}, {}));
    // No grant applies to content from elsewhere.
    EXPECT_FALSE(
        shell::check_command(table(), "plugin:event|listen", {.window = "main", .own_content = false}, {}));
}

TEST_F(PermissionTableTest, UnregisteredPluginIsNamed) {
    // Reports every plugin but "updater" as registered, so a granted command can still meet an
    // absent plugin.
    const auto registered = [](std::string_view plugin) { return plugin != "updater"; };
    // The window "updater" is granted this command, so the check gets past the table and fails at
    // registration.
    auto r = shell::check_command(table(), "plugin:updater|check", {.window = "updater", .own_content = true},
                                  registered);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "plugin updater not found");
    // The table refuses first when it grants nothing.
    r = shell::check_command(table(), "plugin:updater|check", {.window = "permission", .own_content = true},
                             registered);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command plugin:updater|check not allowed by ACL");
}

TEST_F(PermissionTableTest, ScopesCarriedByAdmittedCalls) {
    // Turns the scopes of an admitted call back into their ids, so the expectations can be written
    // as plain numbers.
    const auto scope_ids = [&](const char* name) {
        auto r = shell::check_command(table(), name, {.window = "main", .own_content = true}, {});
        EXPECT_TRUE(r) << name;
        std::vector<const shell::ScopeLists*> scopes = shell::command_scopes_of(table(), *r);
        std::vector<uint64_t> ids;
        for (const auto* s : scopes) {
            for (const auto& [id, lists] : table().command_scopes) {
                // Compares addresses, not contents, because several scopes have equal lists, such
                // as 4, 5 and 8. It works only as long as the returned pointers lead into the
                // table itself; pointers to copies would match no id.
                if (&lists == s)
                    ids.push_back(id);
            }
        }
        return ids;
    };
    // Two grants for "main" each bring a scope, and they come back in grant order.
    EXPECT_EQ(scope_ids("plugin:fs|open"), (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(scope_ids("plugin:fs|write"), (std::vector<uint64_t>{4}));
    // The single grant for this command has no scope id, so the call is admitted with an empty
    // list.
    EXPECT_EQ(scope_ids("plugin:fs|read"), (std::vector<uint64_t>{}));
}

} // namespace
