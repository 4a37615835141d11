/*
 * Checks how the connection code finds, reads and describes agent configurations, without
 * depending on the real user's settings. Environment variables and the account's home are passed
 * in as a Surroundings value, so each case states exactly what the code can see. Path lookup and
 * error texts are compared as plain values, while reading and executable lookup run against real
 * files, links and FIFOs in a temporary folder. Results that may be errors are flattened to one
 * string, so a single comparison covers success and failure.
 */
#include "agents/connect/claude_code.hpp"
#include "agents/connect/config.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace {

using test_support::write_file;

using namespace vantle::agents::connect;
namespace fs = std::filesystem;

// Both lambdas capture by value, so the result stays valid after the map passed in, often a
// temporary, is gone. A variable missing from the map counts as unset, which differs from one set
// to an empty string.
Surroundings surroundings(std::map<std::string, std::string> vars,
                          std::optional<std::string> account = std::nullopt) {
    return {.variable = [vars](const char* name) -> std::optional<std::string> {
                auto it = vars.find(name);
                if (it == vars.end())
                    return std::nullopt;
                return it->second;
            },
            .account_home = [account] { return account; }};
}

struct PathCase {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> account;
    AgentConfigTarget target;
    std::string expected; // a path, or the error message
};

TEST(Config, PathTable) {
    using T = AgentConfigTarget;
    const std::string missing = "Vantle could not find your home folder.";
    // CODEX_HOME replaces the .codex folder and XDG_CONFIG_HOME the .config folder. A relative
    // value of either is ignored in favour of the default, as is a CODEX_HOME that is empty or not
    // UTF-8. HOME comes before the account's home. The last two cases show that a home is required
    // even when the override alone would give a full path.
    const PathCase cases[] = {
        {"codex in home", {{"HOME", "/h"}}, std::nullopt, T::Codex, "/h/.codex/config.toml"},
        {"claude in home",
         {{"HOME", "/h"}},
         std::nullopt,
         T::ClaudeDesktop,
         "/h/.config/Claude/claude_desktop_config.json"},
        {"CODEX_HOME", {{"HOME", "/h"}, {"CODEX_HOME", "/c"}}, std::nullopt, T::Codex, "/c/config.toml"},
        {"relative CODEX_HOME",
         {{"HOME", "/h"}, {"CODEX_HOME", "c"}},
         std::nullopt,
         T::Codex,
         "/h/.codex/config.toml"},
        {"empty CODEX_HOME",
         {{"HOME", "/h"}, {"CODEX_HOME", ""}},
         std::nullopt,
         T::Codex,
         "/h/.codex/config.toml"},
        {"CODEX_HOME not UTF-8",
         {{"HOME", "/h"}, {"CODEX_HOME", "/c\xFF"}},
         std::nullopt,
         T::Codex,
         "/h/.codex/config.toml"},
        {"XDG_CONFIG_HOME",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x/y"}},
         std::nullopt,
         T::ClaudeDesktop,
         "/x/y/Claude/claude_desktop_config.json"},
        {"relative XDG_CONFIG_HOME",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "x"}},
         std::nullopt,
         T::ClaudeDesktop,
         "/h/.config/Claude/claude_desktop_config.json"},
        {"account home", {}, std::string("/acct"), T::Codex, "/acct/.codex/config.toml"},
        {"empty HOME falls to the account",
         {{"HOME", ""}},
         std::string("/acct"),
         T::Codex,
         "/acct/.codex/config.toml"},
        {"no home, usable CODEX_HOME", {{"CODEX_HOME", "/c"}}, std::nullopt, T::Codex, missing},
        {"no home, usable XDG_CONFIG_HOME",
         {{"XDG_CONFIG_HOME", "/x"}},
         std::nullopt,
         T::ClaudeDesktop,
         missing},
    };
    for (const auto& c : cases) {
        auto path = config_path(c.target, surroundings(c.vars, c.account));
        // Path and error message share one expected column, so a case that fails when it should
        // succeed prints its message.
        EXPECT_EQ(path ? *path : path.error().message, c.expected) << c.name;
    }
}

TEST(Config, LauncherArgsAndTargets) {
    EXPECT_EQ(launcher_args(std::nullopt), std::vector<std::string>{"mcp"});
    // Port 0 means no fixed port and gives the same arguments as no port at all.
    EXPECT_EQ(launcher_args(0), std::vector<std::string>{"mcp"});
    EXPECT_EQ(launcher_args(7600), (std::vector<std::string>{"mcp", "--port", "7600"}));
    EXPECT_EQ(launcher_args(65535), (std::vector<std::string>{"mcp", "--port", "65535"}));
    EXPECT_EQ(target_from_text("codex"), AgentConfigTarget::Codex);
    EXPECT_EQ(target_from_text("claude-desktop"), AgentConfigTarget::ClaudeDesktop);
    // Target names are matched by exact case.
    EXPECT_EQ(target_from_text("Codex"), std::nullopt);
}

// The detail is set into the sentence of its kind, except for Io, where the detail is the whole
// message.
TEST(Config, ErrorMessages) {
    using K = AgentConfigError;
    EXPECT_EQ(agent_config_error(K::OwnProgram, "gone").message,
              "Vantle could not find its own program: gone");
    EXPECT_EQ(agent_config_error(K::TooLarge).message, "The file is larger than a settings file should be.");
    EXPECT_EQ(agent_config_error(K::Changed).message,
              "The file changed since the preview. Look at the change again.");
    EXPECT_EQ(agent_config_error(K::NotValid, "TOML").message,
              "The file is not valid TOML, so Vantle left it alone.");
    EXPECT_EQ(agent_config_error(K::OnlyOwnEntry, "x.").message, "Vantle only adds its own server entry: x.");
    EXPECT_EQ(agent_config_error(K::Io, "Permission denied (os error 13)").message,
              "Permission denied (os error 13)");
}

// Tells three results apart: an error, a file that is not there and a text, shown by its size in
// bytes. An empty file would give "text:0", not "absent".
std::string read_outcome(const fs::path& path) {
    auto read = read_config_text(path.string());
    if (!read)
        return "error:" + read.error().message;
    return *read ? "text:" + std::to_string((*read)->size()) : "absent";
}

TEST(Config, ReadConfigText) {
    test_support::TempDir dir;
    // The limit is inclusive: 1048576 bytes are read, and one byte more is refused.
    write_file(dir.path / "exact", std::string(config_text_limit, 'a'));
    write_file(dir.path / "over", std::string(config_text_limit + 1, 'a'));
    // The lone byte E9 is an accented letter in Latin-1 but an unfinished sequence in UTF-8.
    write_file(dir.path / "latin1", "caf\xE9");
    write_file(dir.path / "bom", "\xEF\xBB\xBF{}\r\n");
    write_file(dir.path / "dotfiles/config.json", "{}");
    fs::create_symlink(dir.path / "dotfiles/config.json", dir.path / "linked");
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling");
    fs::create_directory(dir.path / "folder");
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(read_outcome(dir.path / "missing"), "absent");
    // A link to nothing reads as a missing file, not as an error.
    EXPECT_EQ(read_outcome(dir.path / "dangling"), "absent");
    EXPECT_EQ(read_outcome(dir.path / "exact"), "text:1048576");
    EXPECT_EQ(read_outcome(dir.path / "over"), "error:The file is larger than a settings file should be.");
    EXPECT_EQ(read_outcome(dir.path / "latin1"),
              "error:The file is not valid text, so Vantle left it alone.");
    // Three bytes of byte order mark, two braces and two of line ending make seven: the text comes
    // back unaltered.
    EXPECT_EQ(read_outcome(dir.path / "bom"), "text:7");
    EXPECT_EQ(read_outcome(dir.path / "linked"), "text:2");
    EXPECT_EQ(read_outcome(dir.path / "folder"), "error:Is a directory (os error 21)");
    // A FIFO with no writer would block a plain open; this answers at once.
    EXPECT_EQ(read_outcome(dir.path / "fifo"), "error:Not a regular file");
    // A regular file in the middle of the path is an error and must not pass for "absent",
    // although there is no file there either.
    EXPECT_EQ(read_outcome(dir.path / "exact/below"), "error:Not a directory (os error 20)");
}

TEST(Config, OwnExecutable) {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // readlink does not end the buffer with a zero, so the string is built from the returned
    // length.
    std::string self(buffer, static_cast<size_t>(n));
    EXPECT_EQ(own_executable(surroundings({})), self);

    test_support::TempDir dir;
    write_file(dir.path / "Vantle.AppImage", "image");
    // The folder of the running test program plays the part of the image's mount, since the
    // program does lie inside it.
    std::string folder = fs::path(self).parent_path().string();
    // Inside the image's mount, the entry names the image.
    EXPECT_EQ(own_executable(
                  surroundings({{"APPIMAGE", (dir.path / "Vantle.AppImage").string()}, {"APPDIR", folder}})),
              (dir.path / "Vantle.AppImage").string());
    // A slash at the end of APPDIR makes no difference.
    EXPECT_EQ(own_executable(surroundings(
                  {{"APPIMAGE", (dir.path / "Vantle.AppImage").string()}, {"APPDIR", folder + "/"}})),
              (dir.path / "Vantle.AppImage").string());
    // Otherwise the variables are not trusted.
    EXPECT_EQ(own_executable(surroundings(
                  {{"APPIMAGE", (dir.path / "Vantle.AppImage").string()}, {"APPDIR", dir.path.string()}})),
              self);
    // The program is inside APPDIR in these three cases, but APPIMAGE is unusable: a missing file,
    // a relative path and a directory. Each falls back to the program's own path.
    EXPECT_EQ(
        own_executable(surroundings({{"APPIMAGE", (dir.path / "missing").string()}, {"APPDIR", folder}})),
        self);
    EXPECT_EQ(own_executable(surroundings({{"APPIMAGE", "Vantle.AppImage"}, {"APPDIR", folder}})), self);
    EXPECT_EQ(own_executable(surroundings({{"APPIMAGE", dir.path.string()}, {"APPDIR", folder}})), self);
}

TEST(Config, ClaudeCodeEntriesNeedAHome) {
    test_support::TempDir dir;
    write_file(dir.path / ".claude.json",
               R"({"mcpServers": {"korvelan": {"url": "http://localhost:7600/mcp"}}})");
    EXPECT_EQ(read_claude_code_entries(surroundings({{"HOME", dir.path.string()}})),
              std::vector<std::string>{"korvelan"});
    // The same folder, now given only through CLAUDE_CONFIG_DIR, yields nothing although the file
    // is there, because neither HOME nor an account home is known.
    EXPECT_TRUE(read_claude_code_entries(surroundings({{"CLAUDE_CONFIG_DIR", dir.path.string()}})).empty());
}

} // namespace
