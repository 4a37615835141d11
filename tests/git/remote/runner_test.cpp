// The git runner against a fake git script (for exit statuses, output and time limits) and
// against the real git (for what its environment lets it do).

#include "git/remote/runner.hpp"
#include "sandbox.hpp"
#include "support/stopping_thread.hpp"

#include <httplib.h>

#include <signal.h>
#include <thread>

using namespace vantle::git::remote;
using namespace git_remote_test;
using namespace std::chrono_literals;

namespace {

// Runs the git runner on small shell scripts, and once on the real program, then checks the
// message, the environment and the processes a run leaves behind. A test usually calls fake_git,
// which writes the script and stores settings that name it; run_git and find_git hand those
// settings to the runner's free functions. Scripts report what they saw through files under HOME,
// which the test reads after the run. The settings belong to the fixture object, so a test starts
// with default ones and must set its own before the first run.
class Runner : public ::testing::Test {
  protected:
    // The runner's settings each run takes, as the git area's runner hands them over.
    void set_runner_settings_for_testing(RunnerSettings settings) { m_settings = std::move(settings); }
    // The full qualification is needed: inside the class the plain name would find this member,
    // which takes no settings.
    std::optional<std::string> find_git() { return vantle::git::remote::find_git(m_settings); }
    base::Result<void> run_git(const std::string& folder, const std::vector<std::string>& args) {
        return vantle::git::remote::run_git(m_settings, folder, args);
    }

    // Makes a fake git from a shell body and points the runner at it.
    fs::path fake_git(const std::string& body, std::chrono::milliseconds limit = 30s) {
        fs::path path = sandbox.root() / "bin" / "git";
        // A second call in the same test overwrites the script, which lets a loop try many bodies
        // at one path.
        write_script(path, body);
        // The script is the only candidate, so a run can't fall through to the installed git.
        set_runner_settings_for_testing({.candidates = {path.string()}, .time_limit = limit});
        return path;
    }

    // Returns the message of a run that has to fail. A success is recorded as a test failure and
    // gives an empty string, so error() is not read from a result that holds none.
    std::string failure(const base::Result<void>& result) {
        EXPECT_FALSE(result);
        return result ? std::string() : result.error().message;
    }

    Sandbox sandbox;
    RunnerSettings m_settings;
};

// Polls for up to 250 × 20 ms = 5 s, because a killed process may take a moment to disappear. A
// zombie counts as dead, since only its parent can reap it.
bool gone_or_zombie(pid_t pid) {
    for (int i = 0; i < 250; ++i) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        // The state letter stands two places after the last closing parenthesis. In "4242 (sleep)
        // Z 1" that parenthesis is at 11 and the Z at 13. Searching from the end matters because a
        // program name may itself contain parentheses. An empty text means that the process has no
        // entry left.
        if (stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z'))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

TEST_F(Runner, OutcomesOfAFakeGit) {
    // Each é takes two bytes, so this is 6000 bytes, and the expected message is the first 4000 of
    // them, or 2000 characters. The row of three million x expects 2000 bytes. Together they pin
    // the cut to characters, not bytes.
    std::string multibyte;
    for (int i = 0; i < 3000; ++i)
        multibyte += "é";
    struct Case {
        std::string body;
        std::optional<std::string> message; // nullopt: success
    } cases[] = {
        {"echo 'warning: progress' >&2; exit 0", std::nullopt},
        {"printf '  \\n fatal: no way \\n\\n' >&2; exit 128", "fatal: no way"},
        {"printf '" + multibyte + "' >&2; exit 1", std::string(multibyte.substr(0, 4000))},
        {"printf '  \\n\\t\\n' >&2; exit 1", "git stopped with exit status: 1"},
        {"printf 'bad \\377\\376 bytes' >&2; exit 2", "git stopped with exit status: 2"},
        {"echo 'only on standard output'; exit 3", "git stopped with exit status: 3"},
        {"kill -KILL $$", "git stopped with signal: 9 (SIGKILL)"},
        // More than a pipe holds, written before the end: drained while git runs.
        {"head -c 3000000 /dev/zero | tr '\\0' x >&2; exit 0", std::nullopt},
        {"head -c 3000000 /dev/zero | tr '\\0' x >&2; exit 1", std::string(2000, 'x')},
    };
    for (const auto& c : cases) {
        fake_git(c.body);
        auto result = run_git(sandbox.root().string(), {"fetch"});
        if (!c.message) {
            EXPECT_TRUE(result) << c.body << ": " << result.error().message;
        } else {
            // Fatal, because the next lines read error(), which a successful result doesn't have.
            ASSERT_FALSE(result) << c.body;
            EXPECT_EQ(result.error().kind, vantle::git::GitError::Plain);
            EXPECT_EQ(result.error().message, *c.message) << c.body;
        }
    }
}

TEST_F(Runner, FixedOptionsArgumentsAndWorkingFolder) {
    // The first redirection truncates the file and the later ones append. The quoted "$@" writes
    // each argument on its own line, so an argument split at a space would show as two lines.
    fake_git("pwd > \"$HOME/seen\"; for a in \"$@\"; do echo \"$a\" >> \"$HOME/seen\"; done");
    fs::path work = sandbox.root() / "work dir";
    fs::create_directories(work);
    ASSERT_TRUE(
        run_git(work.string(), {"push", "--set-upstream", "origin", "refs/heads/a b:refs/heads/a b"}));
    // The two -c settings come before the subcommand, where git accepts them as global options.
    // They switch off the repository's hooks and its file system monitor for this run.
    EXPECT_EQ(read_file(sandbox.home() / "seen"),
              work.string() + "\n-c\ncore.hooksPath=/dev/null\n-c\ncore.fsmonitor=false\n"
                              "push\n--set-upstream\norigin\nrefs/heads/a b:refs/heads/a b\n");
}

TEST_F(Runner, EnvironmentNeverLetsGitAsk) {
    fake_git("env > \"$HOME/env\"");
    // These are values the runner has to override or drop, plus one unrelated variable that must
    // pass through unchanged.
    std::map<std::string, std::string> inherited = {{"GIT_TERMINAL_PROMPT", "1"},
                                                    {"GCM_INTERACTIVE", "always"},
                                                    {"GIT_SSH_COMMAND", "/bin/false"},
                                                    {"GIT_ASKPASS", "/bin/false"},
                                                    {"SSH_ASKPASS", "/bin/false"},
                                                    {"GIT_DIR", "/elsewhere"},
                                                    {"GIT_WORK_TREE", "/elsewhere"},
                                                    {"GIT_INDEX_FILE", "/x"},
                                                    {"GIT_OBJECT_DIRECTORY", "/x"},
                                                    {"GIT_ALTERNATE_OBJECT_DIRECTORIES", "/x"},
                                                    {"GIT_COMMON_DIR", "/x"},
                                                    {"GIT_NAMESPACE", "x"},
                                                    {"VANTLE_KEPT", "kept"}};
    for (const auto& [name, value] : inherited)
        ::setenv(name.c_str(), value.c_str(), 1);
    auto result = run_git(sandbox.root().string(), {"fetch"});
    // Removed before the first assertion, since a fatal failure returns at once and would leave
    // the variables set for later tests in this process.
    for (const auto& [name, value] : inherited)
        ::unsetenv(name.c_str());
    ASSERT_TRUE(result);
    // The leading newline lets a search for "\nNAME=" match the first variable too, and only at
    // the start of a line.
    std::string env = "\n" + read_file(sandbox.home() / "env");
    for (const char* line :
         {"\nGIT_TERMINAL_PROMPT=0\n", "\nGCM_INTERACTIVE=never\n",
          "\nGIT_SSH_COMMAND=ssh -o BatchMode=yes\n", "\nGIT_ASKPASS=\n", "\nVANTLE_KEPT=kept\n"})
        EXPECT_NE(env.find(line), std::string::npos) << line;
    // These must be absent altogether. Most of them would point git at another repository, index
    // or object store than the one in the working folder.
    for (const char* name :
         {"\nSSH_ASKPASS=", "\nGIT_DIR=", "\nGIT_WORK_TREE=", "\nGIT_INDEX_FILE=", "\nGIT_OBJECT_DIRECTORY=",
          "\nGIT_ALTERNATE_OBJECT_DIRECTORIES=", "\nGIT_COMMON_DIR=", "\nGIT_NAMESPACE="})
        EXPECT_EQ(env.find(name), std::string::npos) << name;
}

TEST_F(Runner, AppImageEntriesDoNotReachGit) {
    fake_git("env > \"$HOME/env\"");
    ::setenv("APPDIR", "/tmp/.mount_vantle", 1);
    ::setenv("LD_LIBRARY_PATH", "/tmp/.mount_vantle/usr/lib", 1);
    ::setenv("VANTLE_SEARCH", "/tmp/.mount_vantle/usr/bin:/usr/bin", 1);
    auto result = run_git(sandbox.root().string(), {"fetch"});
    ::unsetenv("APPDIR");
    ::unsetenv("LD_LIBRARY_PATH");
    ::unsetenv("VANTLE_SEARCH");
    ASSERT_TRUE(result);
    std::string env = "\n" + read_file(sandbox.home() / "env");
    EXPECT_EQ(env.find("\nAPPDIR="), std::string::npos);
    EXPECT_EQ(env.find("\nLD_LIBRARY_PATH="), std::string::npos);
    // Only the entry under APPDIR is taken out of the list: "/tmp/.mount_vantle/usr/bin:/usr/bin"
    // becomes "/usr/bin". LD_LIBRARY_PATH held nothing but such an entry, so it is gone entirely.
    EXPECT_NE(env.find("\nVANTLE_SEARCH=/usr/bin\n"), std::string::npos);
}

TEST_F(Runner, WhereGitIsLookedFor) {
    fs::path script = sandbox.root() / "real-git";
    write_script(script, "exit 0");
    fs::path folder = sandbox.root() / "folder-git";
    fs::create_directories(folder);
    fs::path link = sandbox.root() / "link-git";
    fs::create_symlink(script, link);
    fs::path missing = sandbox.root() / "missing-git";

    // Candidates are tried in order, and both a missing path and a folder are passed over.
    set_runner_settings_for_testing({.candidates = {missing.string(), folder.string(), script.string()}});
    EXPECT_EQ(find_git(), script.string());
    set_runner_settings_for_testing({.candidates = {folder.string(), link.string()}});
    // The link is followed to decide whether it is usable, but the path comes back as configured,
    // not as the script it leads to.
    EXPECT_EQ(find_git(), link.string());
    EXPECT_TRUE(run_git(sandbox.root().string(), {"fetch"}));

    set_runner_settings_for_testing({.candidates = {missing.string(), folder.string()}});
    EXPECT_EQ(find_git(), std::nullopt);
    EXPECT_EQ(failure(run_git(sandbox.root().string(), {"fetch"})), install_git_message);

    // Default settings bring back the built-in candidates, so this expectation needs git installed
    // at that path.
    set_runner_settings_for_testing({});
    EXPECT_EQ(find_git(), "/usr/bin/git");
}

TEST_F(Runner, StartFailures) {
    fake_git("exit 0");
    // The script exists here, so the error comes from the missing working folder, though the
    // message reads the same as for a missing program.
    EXPECT_EQ(failure(run_git((sandbox.root() / "missing").string(), {"fetch"})),
              "Couldn't start git: No such file or directory (os error 2)");
    fs::path not_executable = sandbox.root() / "plain-git";
    git_test::write_file(not_executable, "#!/bin/sh\n");
    // A plain file without the execute bit still counts as found. The run therefore fails when
    // starting it, not with install_git_message.
    set_runner_settings_for_testing({.candidates = {not_executable.string()}});
    EXPECT_EQ(failure(run_git(sandbox.root().string(), {"fetch"})),
              "Couldn't start git: Permission denied (os error 13)");
}

TEST_F(Runner, TimeLimitKillsTheWholeGroupAndReapsGit) {
    // The shell plays git and the background sleep plays its remote helper. The wait keeps the
    // shell alive past the 300 ms limit, so both are running when it expires.
    fake_git("echo $$ > \"$HOME/git.pid\"; sleep 600 & echo $! > \"$HOME/helper.pid\"; wait", 300ms);
    EXPECT_EQ(failure(run_git(sandbox.root().string(), {"fetch"})), too_long_message);
    pid_t git = std::stoi(read_file(sandbox.home() / "git.pid"));
    pid_t helper = std::stoi(read_file(sandbox.home() / "helper.pid"));
    // git itself is reaped by the runner: no zombie is left.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(git)));
    // The helper is a child of the killed shell, not of the test, so the runner can't reap it.
    // That is why this check polls and accepts a zombie.
    EXPECT_TRUE(gone_or_zombie(helper));
}

TEST_F(Runner, AHelperHoldingTheErrorPipeDoesNotHoldTheRun) {
    // The sleep inherits the error pipe and keeps it open after the shell exits, so a runner that
    // read until end of file would wait for the helper.
    fake_git("sleep 600 >&2 & echo $! > \"$HOME/helper.pid\"; echo 'fatal: gone' >&2; exit 1", 60s);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(run_git(sandbox.root().string(), {"fetch"})), "fatal: gone");
    // 30 s lies below both the 60 s limit and the 600 s sleep, so passing means the run ended with
    // git's own exit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ::kill(std::stoi(read_file(sandbox.home() / "helper.pid")), SIGKILL);
}

// The real git against a loopback HTTP server that wants a password: with nothing to supply
// one, git fails at once instead of asking, and neither an inherited GIT_ASKPASS nor the
// user's core.askPass nor an inherited GIT_SSH_COMMAND runs.
TEST_F(Runner, RealGitNeverRunsAPasswordProgram) {
    httplib::Server server;
    server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"vantle-test\"");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // A failed assertion below still stops the server and joins its thread.
    test_support::StoppingThread serving([&] { server.listen_after_bind(); }, [&] { server.stop(); });

    fs::path marker = sandbox.root() / "asked";
    fs::path askpass = sandbox.root() / "askpass";
    // The script leaves a trace in the marker file whenever it runs, under whichever setting it
    // was reached.
    write_script(askpass, "echo \"$0\" >> '" + marker.string() + "'; echo secret");
    git_test::GitHome::write_global_config(git_test::GitHome::default_config() +
                                           "[core]\n\taskPass = " + askpass.string() + "\n");
    fs::path work = sandbox.root() / "work";
    sandbox.git(sandbox.root(), {"init", "-q", work.string()});
    sandbox.git(work, {"remote", "add", "origin", "http://127.0.0.1:" + std::to_string(port) + "/repo.git"});
    sandbox.git(work, {"remote", "add", "viassh", "ssh://127.0.0.1:1/repo.git"});

    // Control: with GIT_ASKPASS merely removed, git does run core.askPass.
    auto control = test_support::run({"/usr/bin/git", "-C", work.string(), "fetch", "origin"},
                                     {.input = {},
                                      .env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", std::nullopt}},
                                      .timeout_ms = 60000});
    EXPECT_NE(control.exit_code, 0);
    // Without this proof that the server makes git ask, the missing marker at the end would show
    // nothing.
    ASSERT_TRUE(fs::exists(marker)) << "the server did not make git ask: " << control.err;
    // The control run's trace must go, or the final check would find it.
    fs::remove(marker);

    set_runner_settings_for_testing({});
    ::setenv("GIT_ASKPASS", askpass.c_str(), 1);
    ::setenv("SSH_ASKPASS", askpass.c_str(), 1);
    ::setenv("GIT_SSH_COMMAND", askpass.c_str(), 1);
    auto http = run_git(work.string(), {"fetch", "origin"});
    // If the inherited GIT_SSH_COMMAND were used, this fetch would start the askpass script and
    // create the marker.
    auto ssh = run_git(work.string(), {"fetch", "viassh"});
    ::unsetenv("GIT_ASKPASS");
    ::unsetenv("SSH_ASKPASS");
    ::unsetenv("GIT_SSH_COMMAND");
    // The global configuration lives in the shared HOME, so it is put back before the assertions
    // below can return early.
    git_test::GitHome::write_global_config(git_test::GitHome::default_config());

    ASSERT_FALSE(http);
    // This text shows that git did reach the point of needing a password and gave up there, rather
    // than failing earlier for another reason.
    EXPECT_NE(http.error().message.find("terminal prompts disabled"), std::string::npos)
        << http.error().message;
    EXPECT_FALSE(ssh);
    EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}
