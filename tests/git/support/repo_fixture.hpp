#pragma once
// Helpers for git tests: real repositories made with the git program in temporary folders, a
// temporary HOME with its own .gitconfig, and a driver that runs git commands through the real
// dispatcher with a chosen window label and the grants a test gives.
//
// Include it in a test folder linked with vantle_app; the temporary HOME is set up before the
// first test (and before libgit2 reads HOME) and removed after the last.

#include "git/commands.hpp"
#include "git/git_folders.hpp"
#include "shell/files/file_scope.hpp"
#include "support/command_driver.hpp"
#include "support/files.hpp"
#include "support/isolated_home.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace git_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A temporary folder (see test_support::TempDir) named by its canonical path, so tests can
// compare with what the commands report.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "vantle-git")
        : m_dir(tag), m_path(fs::canonical(m_dir.path).string()) {}
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    test_support::TempDir m_dir;
    std::string m_path;
};

inline const char* git_program() {
    return "/usr/bin/git";
}

// Runs the git program in `dir`; the test fails when git does. Returns standard output with the
// trailing line feeds removed.
inline std::string git(const std::string& dir, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> argv = {git_program(), "-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunOptions options;
    options.env = env;
    options.timeout_ms = 60000;
    auto result = test_support::run(argv, options);
    std::string joined;
    for (const auto& a : args)
        joined += " " + a;
    EXPECT_EQ(result.exit_code, 0) << "git" << joined << " in " << dir << ": " << result.err;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Runs git and returns the whole result, for calls that may fail.
inline test_support::RunResult git_run(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {git_program(), "-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run(argv, {.timeout_ms = 60000});
}

inline void write_file(const std::string& path, const std::string& content) {
    test_support::write_tree(fs::path(path).parent_path(), {{fs::path(path).filename().string(), content}});
}

using test_support::read_file;

// A repository with a working folder at `dir` (created), HEAD on main.
inline void init_repo(const std::string& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
}

// Stages everything and commits; returns the new commit id.
inline std::string commit_all(const std::string& dir, const std::string& message = "commit") {
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "--allow-empty", "-m", message});
    return git(dir, {"rev-parse", "HEAD"});
}

// The temporary HOME of a test program (the isolated home, set in this process) with a
// .gitconfig holding an identity. Git's system configuration is switched off for the git program.
class GitHome : public ::testing::Environment {
  public:
    void SetUp() override {
        m_home = std::make_unique<test_support::IsolatedHome>(test_support::HomeIn::this_process);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        for (const char* name :
             {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CEILING_DIRECTORIES", "GIT_AUTHOR_NAME",
              "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_CONFIG_GLOBAL"})
            ::unsetenv(name);
        write_global_config(default_config());
    }
    void TearDown() override { m_home.reset(); }

    static std::string default_config() {
        return "[user]\n\tname = Test Person\n\temail = test@example.com\n"
               "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n";
    }
    static std::string home() { return std::getenv("HOME"); }
    // Replaces the user's .gitconfig.
    static void write_global_config(const std::string& text) { write_file(home() + "/.gitconfig", text); }

  private:
    std::unique_ptr<test_support::IsolatedHome> m_home;
};

inline ::testing::Environment* const git_home_environment = ::testing::AddGlobalTestEnvironment(new GitHome);

// One reply of a command: the JSON value, or the rejection's text.
struct Reply {
    bool ok = false;
    Json value;        // the reply's JSON value (for a rejection, the JSON string)
    std::string body;  // the reply's JSON text as sent
    std::string error; // the rejection's text, when !ok

    std::string str() const { return ok ? body : "error: " + error; }
};

using test_support::RecordingEvents;
using test_support::write_tree;

// Runs git commands through the real dispatcher with every git command registered, events
// recorded.
class GitDriver {
  public:
    // `table`: the command table with rows of a test's own added (the real one by default).
    explicit GitDriver(
        std::span<const vantle::commands::CommandSpec> table = vantle::commands::command_table())
        : m_driver(table, &m_events) {
        m_driver.state.emplace<shell::FileScope>();
        vantle::git::install(m_driver.dispatcher, m_driver.state);
    }

    shell::FileScope& scope() { return m_driver.state.get<shell::FileScope>(); }
    vantle::git::GitFolders& folders() { return m_driver.state.get<vantle::git::GitFolders>(); }
    shell::ManagedState& state() { return m_driver.state; }
    RecordingEvents& events() { return m_events; }
    vantle::commands::Dispatcher& dispatcher() { return m_driver.dispatcher; }

    void grant_folder(const std::string& path) { (void)scope().allow_directory(path, shell::Recursive::no); }
    void grant_tree(const std::string& path) { (void)scope().allow_directory(path, shell::Recursive::yes); }
    void grant_file(const std::string& path) { (void)scope().allow_file(path); }

    // Starts a call; wait for it with `wait`.
    uint64_t start(const std::string& name, std::variant<Json, shell::RawBody> payload,
                   const std::string& label = "main") {
        return m_driver.start(name, std::move(payload), label);
    }

    Reply wait(uint64_t id) {
        auto answer = m_driver.wait(id, std::chrono::seconds(60));
        Reply reply;
        if (!answer) {
            ADD_FAILURE() << "no answer within a minute";
            reply.error = "(no answer)";
            return reply;
        }
        reply.body = answer->body;
        reply.value = Json::parse(answer->body, nullptr, false);
        reply.ok = answer->kind != shell::CommandReply::Kind::Error;
        if (!reply.ok && reply.value.is_string())
            reply.error = reply.value.get<std::string>();
        return reply;
    }

    Reply call(const std::string& name, std::variant<Json, shell::RawBody> payload,
               const std::string& label = "main") {
        return wait(start(name, std::move(payload), label));
    }

  private:
    RecordingEvents m_events;
    test_support::CommandDriver m_driver;
};

// A fresh repository (HEAD on main, no commit) granted whole, with a design folder path in it
// (not created).
struct DesignRepo {
    TempDir tmp;
    std::string repo = tmp / "repo";
    std::string dir;
    GitDriver driver;
    explicit DesignRepo(const std::string& folder = "designs/d.vantle") : dir(repo + "/" + folder) {
        init_repo(repo);
        driver.grant_tree(repo);
    }
    explicit DesignRepo(std::span<const vantle::commands::CommandSpec> table)
        : dir(repo + "/designs/d.vantle"), driver(table) {
        init_repo(repo);
        driver.grant_tree(repo);
    }
};

} // namespace git_test
