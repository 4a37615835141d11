// The file-system scope checks with the configured lists: the global deny list, the command
// scopes of each file-system command and the run-time file-access scope together.

#include "context/generate_context.hpp"
#include "shell/files/file_scope.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// The fixture uses this id twice, for the folder below the data home and for the scope variables,
// so the two must stay the same for paths under `app` to match the configured entries.
constexpr const char* app_id = "com.meadowfern.glassriver";

// Each test gets a fresh fixture with its own home and runtime folder and an empty run-time scope,
// so grants never carry over from one test to the next.
class ScopeCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = tmp.path / "home";
        runtime = tmp.path / "run";
        fs::create_directories(home);
        fs::create_directories(runtime);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // With XDG_DATA_HOME unset, the XDG default of `.local/share` below HOME applies, and this
        // path is built to agree with it.
        app = home / ".local/share" / app_id;
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    // What the file-system plugin decides for `command` from the window "main".
    bool allowed(const char* command, const fs::path& path) {
        // A command that is not admitted fails the test here. Otherwise an EXPECT_FALSE on the
        // result could pass because of the command and not because of the path.
        const auto& table = context().permissions;
        auto admission = shell::check_command(table, std::string("plugin:fs|") + command,
                                              {.window = "main", .webview = "main", .own_content = true}, {});
        EXPECT_TRUE(admission) << command;
        if (!admission)
            return false;
        // The command scopes come from the admission, so the same path can get different answers
        // for two commands.
        const auto scopes = shell::command_scopes_of(table, *admission);
        // The variables are built again on each call while the table is cached, so a test can
        // change the environment midway and see the effect on the next check.
        auto result = shell::check_fs_path(path, table.global_scopes.at("fs"), scopes, runtime_scope,
                                           shell::scope_variables(app_id));
        if (!result) {
            // The refusal repeats the path just as it was passed in, for example "forbidden path:
            // relative/path".
            EXPECT_EQ(result.error().message, "forbidden path: " + path.string());
        }
        return result.has_value();
    }

    // Generated on first use and then shared by the tests in this process, so it must stay free of
    // anything that belongs to one test.
    static const vantle::context::GeneratedContext& context() {
        static const auto value = vantle::context::generate_context({});
        return value;
    }

    test_support::TempDir tmp{"vantle-scopes"};
    fs::path home, runtime, app;
    shell::FileScope runtime_scope;
};

// These commands reach the cache folder through their own command scope, with no run-time grant.
const char* const cache_commands[] = {"read_file", "write_file", "open", "rename", "remove", "mkdir"};

// Nothing is granted at run time here, so a path that passes does so through the command scope
// alone.
TEST_F(ScopeCheckTest, CacheFolder) {
    for (const char* command : cache_commands) {
        EXPECT_TRUE(allowed(command, app / "cache/a/b/file.bin")) << command;
        EXPECT_FALSE(allowed(command, app / "settings.json")) << command;
        // "cache-not" begins with the same letters as "cache", so comparing plain text prefixes
        // would wrongly let it through.
        EXPECT_FALSE(allowed(command, app / "cache-not/file")) << command;
    }
    // Commands without a command scope have only the run-time scope.
    EXPECT_FALSE(allowed("stat", app / "cache/a/b/file.bin"));
    // This command does have a scope of its own, as OtherAgentFiles shows, but that scope does not
    // cover the cache folder.
    EXPECT_FALSE(allowed("read_text_file", app / "cache/a/b/file.bin"));
}

// The recursive grants come first so that a refusal below one of these folders must come from a
// deny entry and not from a missing grant.
TEST_F(ScopeCheckTest, GlobalDenyInsideGrantedFolders) {
    const fs::path granted = tmp.path / "designs";
    ASSERT_TRUE(runtime_scope.allow_directory(granted, shell::Recursive::yes));
    ASSERT_TRUE(runtime_scope.allow_directory("/usr", shell::Recursive::yes));
    ASSERT_TRUE(runtime_scope.allow_directory(app, shell::Recursive::yes));
    ASSERT_TRUE(runtime_scope.allow_directory(home / ".config", shell::Recursive::yes));
    // The list mixes commands that have a command scope with some that rely on the run-time scope,
    // because the global deny list has to hold for both.
    for (const char* command :
         {"read_file", "write_file", "stat", "read_dir", "open", "remove", "exists", "lstat"}) {
        // The control case: it shows that the grant works, and that a dot inside a folder name
        // does not make it forbidden.
        EXPECT_TRUE(allowed(command, granted / "a.vantle/page.json")) << command;
        EXPECT_FALSE(allowed(command, granted / "repo/.git/config")) << command;
        // The folder itself is refused as well as its contents.
        EXPECT_FALSE(allowed(command, granted / "repo/.git")) << command;
        // The match ignores case, although `.GIT` and `.git` are different names on a
        // case-sensitive file system.
        EXPECT_FALSE(allowed(command, granted / "repo/.GIT/HEAD")) << command;
        EXPECT_FALSE(allowed(command, "/usr/local/bin/tool")) << command;
        EXPECT_FALSE(allowed(command, "/usr/local")) << command;
        EXPECT_FALSE(allowed(command, app / "cookies")) << command;
        EXPECT_FALSE(allowed(command, app / "WebKitCache/x/y")) << command;
        EXPECT_FALSE(allowed(command, app / "localstorage/file.db")) << command;
        EXPECT_FALSE(allowed(command, home / ".local/share/npm/bin/x")) << command;
        // A repository below a hidden folder is still a git folder.
        EXPECT_FALSE(allowed(command, home / ".config/tool/.git/config")) << command;
    }
    // Shows that the grant for `/usr` took effect, so `/usr/local` was refused by the deny list.
    EXPECT_TRUE(allowed("stat", "/usr/share/doc"));
}

// Command scopes can name single files: one command may read the settings without a grant, while
// for the second file only its existence may be asked.
TEST_F(ScopeCheckTest, OtherAgentFiles) {
    const fs::path settings = home / ".pi/agent/settings.json";
    const fs::path auth = home / ".pi/agent/auth.json";
    EXPECT_TRUE(allowed("read_text_file", settings));
    EXPECT_FALSE(allowed("exists", settings));
    EXPECT_TRUE(allowed("exists", auth));
    EXPECT_FALSE(allowed("read_file", auth));
    EXPECT_FALSE(allowed("read_text_file", auth));
    // A run-time grant adds to the command scopes, so the `exists` call refused above now passes
    // for the same file.
    ASSERT_TRUE(runtime_scope.allow_file(settings));
    EXPECT_TRUE(allowed("exists", settings));
}

// Here the deny entries belong to commands: a granted file can be read in each of the four
// folders, but the commands that could change it are refused.
TEST_F(ScopeCheckTest, DiscoveryFiles) {
    const fs::path folders[] = {app, home / ".local/share/Korvelan", runtime / "korvelan",
                                home / ".korvelan"};
    for (const auto& folder : folders) {
        // Both files are granted by name, so a refusal further down cannot be put down to a
        // missing grant.
        ASSERT_TRUE(runtime_scope.allow_file(folder / "mcp.json"));
        ASSERT_TRUE(runtime_scope.allow_file(folder / "mcp-1420.json"));
        EXPECT_TRUE(allowed("read_file", folder / "mcp.json")) << folder;
        EXPECT_TRUE(allowed("read_text_file", folder / "mcp.json")) << folder;
        for (const char* command : {"open", "write_file", "rename", "remove", "write"}) {
            EXPECT_FALSE(allowed(command, folder / "mcp.json")) << command << " " << folder;
            // The name with a number after the dash is refused too, so the entry has to cover more
            // than the plain `mcp.json`.
            EXPECT_FALSE(allowed(command, folder / "mcp-1420.json")) << command << " " << folder;
        }
    }
}

TEST_F(ScopeCheckTest, UngrantedPathsWithoutCommandScope) {
    EXPECT_FALSE(allowed("stat", home / "notes.txt"));
    EXPECT_FALSE(allowed("read_dir", home));
    EXPECT_FALSE(allowed("read", home / "notes.txt"));
    // Without recursion the grant covers the folder and its direct children; `sub/notes.txt` is
    // one level too deep.
    ASSERT_TRUE(runtime_scope.allow_directory(home, shell::Recursive::no));
    EXPECT_TRUE(allowed("read_dir", home));
    EXPECT_TRUE(allowed("stat", home / "notes.txt"));
    EXPECT_FALSE(allowed("stat", home / "sub/notes.txt"));
}

TEST_F(ScopeCheckTest, WithoutRuntimeFolderItsEntriesAreSkipped) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // `runtime` still holds the path from SetUp, so the file can be granted although the variable
    // is gone.
    ASSERT_TRUE(runtime_scope.allow_file(runtime / "korvelan/mcp.json"));
    ASSERT_TRUE(runtime_scope.allow_file(home / ".korvelan/mcp.json"));
    // The "$RUNTIME" deny entries have no folder now; every other entry still holds.
    EXPECT_TRUE(allowed("open", runtime / "korvelan/mcp.json"));
    EXPECT_FALSE(allowed("open", home / ".korvelan/mcp.json"));
    // Reading passes, which shows the grant is in place and the refused `open` came from the deny
    // entry.
    EXPECT_TRUE(allowed("read_file", home / ".korvelan/mcp.json"));
}

// A forbidden file stays refused inside a folder granted recursively, so a grant never overrides
// an explicit ban.
TEST_F(ScopeCheckTest, RuntimeForbiddenPathsWin) {
    ASSERT_TRUE(runtime_scope.allow_directory(tmp.path / "d", shell::Recursive::yes));
    ASSERT_TRUE(runtime_scope.forbid_file(tmp.path / "d/secret"));
    EXPECT_TRUE(allowed("read_file", tmp.path / "d/open"));
    EXPECT_FALSE(allowed("read_file", tmp.path / "d/secret"));
    EXPECT_FALSE(allowed("read_file", "relative/path"));
}

} // namespace
