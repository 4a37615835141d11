// The program search path: path components, the join of extra tool folders, the terminal-escape
// stripper, and the login-shell import with real shells and start-up files in a temporary HOME.

#include "base/path.hpp"
#include "base/terminal.hpp"
#include "launch/search_path.hpp"
#include "recording_sink.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace vantle::launch;
namespace fs = std::filesystem;

using Parts = std::vector<std::string_view>;

// Parent folders are made first, so a test can name a nested file directly. An existing file is
// replaced, which lets one test swap the same start-up file several times. The stream is a
// temporary that closes at the end of the statement, so the text is on disk before a shell is
// started.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A file that cannot be opened reads as an empty string, because the stream iterator is then at
// its end at once. Callers that turn the text into a pid rely on the file having been written,
// since std::stoi throws on empty text.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process that is gone or a zombie no longer runs anything.
bool process_runs(pid_t pid) {
    return !test_support::process_gone(pid);
}

// Waits at most a minute for a process to end; the reaper of an orphan takes a moment.
bool ends(pid_t pid) {
    // 600 rounds of 100 ms make the minute. The process is asked about before the first sleep, so
    // one that is already gone costs no wait.
    for (int i = 0; i < 600 && process_runs(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Asked once more because the loop may also stop on its count, and a process that ended during
    // the last sleep still counts as ended.
    return !process_runs(pid);
}

} // namespace

// The rows fix these rules: a leading slash becomes the single component "/", doubled and trailing
// slashes vanish, ".." is kept as a name, and "." stays only at the start of a relative path. So
// "./a/./b" gives ".", "a", "b", while "/." gives just "/".
TEST(PathComponents, Table) {
    struct Case {
        std::string_view path;
        Parts parts;
    } cases[] = {
        {"/usr/local/bin", {"/", "usr", "local", "bin"}},
        {"/usr/local/bin/", {"/", "usr", "local", "bin"}},
        {"//usr/./local/bin", {"/", "usr", "local", "bin"}},
        {"/usr/../bin", {"/", "usr", "..", "bin"}},
        {"./a/./b", {".", "a", "b"}},
        {"a//b/", {"a", "b"}},
        {"..", {".."}},
        {"/", {"/"}},
        {"", {}},
        {".", {"."}},
        {"/.", {"/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::path::components(c.path), c.parts) << c.path;
}

TEST(ExtraPathFolders, HomeKnownAndUnknown) {
    // Vectors compare in order, so this also fixes the rank of the folders: those under the home
    // come before the two system-wide ones.
    EXPECT_EQ(extra_path_folders(std::string("/h")),
              (std::vector<std::string>{"/h/.bun/bin", "/h/.local/bin", "/h/.npm-global/bin", "/h/.volta/bin",
                                        "/h/n/bin", "/h/.local/share/mise/shims", "/usr/local/bin",
                                        "/home/linuxbrew/.linuxbrew/bin"}));
    // Without a home, the folders built from it are left out. Treating the missing home as an
    // empty string would yield root-level names such as "/.bun/bin".
    EXPECT_EQ(extra_path_folders(std::nullopt),
              (std::vector<std::string>{"/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin"}));
}

TEST(JoinPathFolders, Table) {
    test_support::TempDir dir("vantle-join");
    // The folders are really created because the join looks at the file system: a name that is not
    // a folder is skipped.
    const std::string a = (dir.path / "a").string(), b = (dir.path / "b").string();
    fs::create_directories(a);
    fs::create_directories(b);
    const std::string missing = (dir.path / "missing").string();
    // This folder exists on disk, so the row that uses it can only fail to extend PATH because of
    // the colon. PATH has no way to quote a colon, and the entry would be read as two folders.
    const std::string colon = (dir.path / "x:y").string();
    fs::create_directories(colon);
    write(dir.path / "file", "");
    fs::create_symlink(a, dir.path / "link-to-a");
    // Leads to the same folder as b but keeps "a" and ".." as components, so it does not count as
    // already listed and is appended after b. Dropping "a/.." by text alone could name another
    // folder if "a" were a link.
    const std::string under_dots = (dir.path / "a" / ".." / "b").string();

    struct Case {
        const char* what;
        std::string current;
        std::vector<std::string> extra;
        // The full expected PATH. One extra folder with a colon discards the whole addition, even
        // the usable folder beside it, whereas a missing folder is merely skipped and the rest
        // still joined.
        std::string joined;
    } cases[] = {
        {"appended in order", "/bin", {a, b}, "/bin:" + a + ":" + b},
        {"empty PATH has no leading entry", "", {a, b}, a + ":" + b},
        {"listed with a trailing slash", a + "/:/bin", {a}, a + "/:/bin"},
        {"listed with doubled slashes and a dot", "/" + a + "/./", {a}, "/" + a + "/./"},
        {"the same folder twice in extra", "/bin", {a, a + "/"}, "/bin:" + a},
        {"missing and plain files are skipped",
         "/bin",
         {missing, (dir.path / "file").string(), b},
         "/bin:" + b},
        {"a link to a folder counts as a folder",
         "/bin",
         {(dir.path / "link-to-a").string()},
         "/bin:" + (dir.path / "link-to-a").string()},
        {"'..' is a name, not resolved", b, {under_dots}, b + ":" + under_dots},
        {"empty entries stay in place", "/bin::/usr/bin", {a}, "/bin::/usr/bin:" + a},
        {"only colons: three empty entries", "::", {a}, ":::" + a},
        {"a folder with ':' leaves PATH unchanged", "/bin", {a, colon}, "/bin"},
        {"nothing to add", "/bin", {missing}, "/bin"},
        {"bytes that are not UTF-8 are kept", "/opt/\xff\xfe:/bin", {a}, "/opt/\xff\xfe:/bin:" + a},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_path_folders(c.current, c.extra), c.joined) << c.what;
}

// Only .local/bin is created under this home, which gives the join one existing folder with a
// colon in its name. The list also holds /usr/local/bin, and that is not added either, even on a
// machine that has it.
TEST(JoinPathFolders, AHomeWithAColonLeavesPathUnchanged) {
    test_support::TempDir dir("vantle-join");
    const std::string home = (dir.path / "my:home").string();
    fs::create_directories(home + "/.local/bin");
    EXPECT_EQ(join_path_folders("/bin", extra_path_folders(home)), "/bin");
}

// Of the control characters tried here only the line feed survives, since the listing is later
// split into lines. A title sequence ends at BEL, at ESC with a backslash, or at the end of the
// text, so an unterminated one swallows everything behind it.
TEST(StripEscapes, Table) {
    struct Case {
        const char* what;
        // Some inputs are written as adjacent literals because a hex escape takes as many digits
        // as follow: "\x1b" joined directly to "7a" would be read as one oversized escape. The NUL
        // is added as a char, because a plain literal would end there when converted to a string.
        std::string in;
        std::string out;
    } cases[] = {
        {"colours", "\x1b[1;32mPATH\x1b[0m=/bin\n", "PATH=/bin\n"},
        {"title by BEL", "\x1b]0;my title\x07x\n", "x\n"},
        {"title by ST", "\x1b]2;t\x1b\\y", "y"},
        {"cursor and erase", "\x1b[2J\x1b[H\x1b[?25lz", "z"},
        {"character set", "\x1b(Bq", "q"},
        {"two-byte escape",
         "\x1b"
         "7a\x1b"
         "8",
         "a"},
        {"tab and carriage return dropped", "A=\tb\r\n", "A=b\n"},
        {"other controls dropped", std::string("a\x01\x7f") + '\0' + "b", "ab"},
        {"C1 control sequence",
         "\xc2\x9b"
         "31mred",
         "red"},
        {"UTF-8 kept", "n=\xc3\xa9\xe2\x82\xac\n", "n=\xc3\xa9\xe2\x82\xac\n"},
        {"invalid bytes pass through",
         "a\xff"
         "b",
         "a\xff"
         "b"},
        {"unterminated string runs to the end", "a\x1b]0;never ends", "a"},
        {"lone escape at the end", "a\x1b", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base::terminal::strip_escapes(c.in), c.out) << c.what;
}

// Because echo -n adds no line break, the first variable stands directly behind the opening
// delimiter. The rows of PathFromListing are built in the same shape.
TEST(LoginShellScript, IsTheSeventyFiveCharacterScript) {
    EXPECT_EQ(login_shell_script(),
              "echo -n \"_SHELL_ENV_DELIMITER_\"; env; echo -n \"_SHELL_ENV_DELIMITER_\"; exit");
    EXPECT_EQ(login_shell_script().size(), 75u);
}

// Together the rows fix the bounds of the listing: it starts behind the first delimiter and runs
// to the last one, or to the end if there is only one. A delimiter that turns up as the value of a
// variable in between therefore does not cut off the PATH line after it.
TEST(PathFromListing, Table) {
    const std::string d = std::string(SHELL_ENV_DELIMITER);
    struct Case {
        const char* what;
        std::string output;
        // An empty string and no value mean different things: "PATH=" is a listing with an empty
        // PATH, while nullopt says that no PATH line was found between the bounds.
        std::optional<std::string> path;
    } cases[] = {
        {"banner before the listing", "Welcome!\nPATH=/banner\n" + d + "HOME=/h\nPATH=/a:/b\n" + d, "/a:/b"},
        {"colour codes around the listing", d + "\x1b[32mPATH=/c\x1b[0m\n" + d, "/c"},
        {"no delimiter", "PATH=/x\n", std::nullopt},
        {"no PATH line", d + "HOME=/h\n" + d, std::nullopt},
        {"empty PATH value", d + "PATH=\n" + d, ""},
        {"two PATH lines, the last wins", d + "PATH=/one\nX=1\nPATH=/two\n" + d, "/two"},
        {"no second delimiter", d + "PATH=/open\n", "/open"},
        {"after the last delimiter is ignored", d + "PATH=/in\n" + d + "PATH=/out\n", "/in"},
        {"the delimiter as a value before PATH", d + "A=1\n_=" + d + "\nPATH=/dash\n" + d, "/dash"},
        {"value untouched", d + "PATH= /s p:a=b \n" + d, " /s p:a=b "},
        {"lines without '=' and other names", d + "junk\nMYPATH=/no\nPATH2=/no\n" + d, std::nullopt},
        {"invalid UTF-8 becomes U+FFFD", d + "PATH=/a\xff\n" + d, "/a\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_from_listing(c.output), c.path) << c.what;
}

namespace {

// A temporary HOME with start-up files for real shells.
struct ShellHome {
    // Declared first, so the folder exists when the constructor points HOME at it, and it is
    // removed only after the destructor body has put HOME back.
    test_support::TempDir dir{"vantle-shell"};
    // Copied before the constructor body replaces HOME; the pointer from getenv may not be used
    // after a setenv.
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ShellHome() { ::setenv("HOME", dir.path.c_str(), 1); }
    ~ShellHome() { ::setenv("HOME", saved_home.c_str(), 1); }
    std::string home() const { return dir.path.string(); }
    void file(const std::string& name, const std::string& text) const { write(dir.path / name, text); }
    // The default of a minute gives a loaded machine time to start a shell. Tests about the limit
    // pass a shorter one.
    LoginShellPath run(const std::string& shell,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        return read_login_shell_path({.shell = shell, .home = home(), .limit = limit});
    }
};

} // namespace

// The banner and the coloured word land ahead of the opening delimiter and must not disturb the
// result. The exact comparison also shows that nothing of this process's own PATH is mixed in.
TEST(LoginShell, BashListsThePathOfItsStartupFiles) {
    ShellHome home;
    // A login shell reads .bash_profile; it prints a banner and colours before the script runs.
    home.file(".bash_profile", "echo 'Welcome to the machine'\nprintf '\\033[1;31mred\\033[0m\\n'\n"
                               "export PATH=/from/profile:/usr/bin:/bin\n");
    auto found = home.run("/bin/bash");
    EXPECT_FALSE(found.timed_out);
    EXPECT_EQ(found.path, "/from/profile:/usr/bin:/bin");
}

// The profile expands DISABLE_AUTO_UPDATE inside the PATH it exports, so the "true" in the result
// shows that the variable was set before the start-up file ran. Unset, it would leave
// "/from/sh::/bin".
TEST(LoginShell, ShReadsProfileAndSetsTheMarkerVariable) {
    ShellHome home;
    home.file(".profile", "export PATH=\"/from/sh:$DISABLE_AUTO_UPDATE:/bin\"\n");
    auto found = home.run("/bin/sh");
    EXPECT_EQ(found.path, "/from/sh:true:/bin");
}

TEST(LoginShell, AnEmptyPathLineGivesTheExtraFoldersAlone) {
    ShellHome home;
    // Bash still finds env through a function once PATH is empty.
    home.file(".bash_profile", "env() { /usr/bin/env \"$@\"; }\nPATH=\n");
    auto found = home.run("/bin/bash");
    // An assertion that stops the test, because the value is dereferenced below. It also tells an
    // empty PATH from a failed import, which would be nullopt.
    ASSERT_EQ(found.path, "");
    fs::create_directories(home.dir.path / ".local/bin");
    // The empty PATH must not leave a leading colon. The expected text assumes a machine that has
    // /usr/local/bin and lacks the linuxbrew folder, since the join drops folders that do not
    // exist.
    EXPECT_EQ(join_path_folders(*found.path, extra_path_folders(home.home())),
              home.home() + "/.local/bin:/usr/local/bin");
}

TEST(LoginShell, FailuresLeaveNothing) {
    ShellHome home;
    // The script never runs: the profile exits first with status 3.
    home.file(".bash_profile", "exit 3\n");
    // The shell did start, but it ended before it could print a delimiter.
    EXPECT_EQ(home.run("/bin/bash").path, std::nullopt);
    // Killed by a signal.
    home.file(".bash_profile", "kill -9 $$\n");
    EXPECT_EQ(home.run("/bin/bash").path, std::nullopt);
    // A shell that does not exist, and an empty SHELL.
    EXPECT_EQ(home.run(home.home() + "/no-such-shell").path, std::nullopt);
    EXPECT_EQ(home.run("").path, std::nullopt);
    // No delimiter: a "shell" that prints PATH lines and exits 0.
    home.file("fake-shell", "#!/bin/sh\necho PATH=/fake\n");
    // A file written through a stream has no execute permission, and without it the shell could
    // not be started; the case would then repeat the one of the missing shell.
    fs::permissions(home.dir.path / "fake-shell", fs::perms::owner_all);
    EXPECT_EQ(home.run(home.home() + "/fake-shell").path, std::nullopt);
}

TEST(LoginShell, ReceivesExactlyTheTwoArguments) {
    ShellHome home;
    // Stands in for a shell: it writes each argument on a line of its own, then prints a valid
    // listing so that the import succeeds.
    home.file("recording-shell",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/args\"\n"
              "printf '_SHELL_ENV_DELIMITER_PATH=/recorded\\n_SHELL_ENV_DELIMITER_'\n");
    fs::permissions(home.dir.path / "recording-shell", fs::perms::owner_all);
    auto found = home.run(home.home() + "/recording-shell");
    EXPECT_EQ(found.path, "/recorded");
    // The script contains spaces and quotes but no line break, so two lines mean two arguments.
    // Had it been split into words, there would be more lines.
    EXPECT_EQ(read(home.dir.path / "args"), "-ilc\n" + login_shell_script() + "\n");
}

TEST(LoginShell, AProfileThatSleepsIsKilledAtTheLimitWithItsGroup) {
    ShellHome home;
    // The profile starts a sleeper in the foreground's group and waits for it.
    home.file(".bash_profile", "sleep 600 &\necho $! > \"$HOME/sleeper\"\nwait\n");
    // The limit is short, yet it must leave bash enough time to write the sleeper's pid, which is
    // read below.
    auto found = home.run("/bin/bash", std::chrono::milliseconds(1500));
    EXPECT_TRUE(found.timed_out);
    EXPECT_EQ(found.path, std::nullopt);
    pid_t sleeper = std::stoi(read(home.dir.path / "sleeper"));
    // Killing the shell alone would leave the sleeper running for ten minutes, far beyond the
    // minute that ends() waits.
    EXPECT_TRUE(ends(sleeper)) << "the shell's group was left running";
}

TEST(LoginShell, ABackgroundSleepInTheRcFileDoesNotHoldTheImport) {
    ShellHome home;
    // The sleeper keeps the output pipe open for ten minutes; the listing is taken at once.
    home.file(".bash_profile", "sleep 600 &\necho $! > \"$HOME/sleeper\"\nexport PATH=/after/sleep:/bin\n");
    // The limit is a tenth of the sleeper's time. An import that waited for the end of the pipe
    // would run into it and report a timeout.
    auto found = home.run("/bin/bash", std::chrono::seconds(60));
    EXPECT_FALSE(found.timed_out);
    EXPECT_EQ(found.path, "/after/sleep:/bin");
    // The result of the kill is not checked, so a sleeper that is already gone is no failure.
    pid_t sleeper = std::stoi(read(home.dir.path / "sleeper"));
    ::kill(sleeper, SIGKILL);
}

TEST(LoginShell, ImportWritesOneLineAtTheLimitAndKeepsPath) {
    ShellHome home;
    home.file("hanging-shell", "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(home.dir.path / "hanging-shell", fs::perms::owner_all);
    const char* before = std::getenv("PATH");
    std::string saved_path = before ? before : "";
    const char* shell_before = std::getenv("SHELL");
    // Kept as an optional so that an unset SHELL is unset again afterwards and not left as an
    // empty string.
    std::optional<std::string> saved_shell =
        shell_before ? std::optional<std::string>(shell_before) : std::nullopt;
    ::setenv("SHELL", (home.home() + "/hanging-shell").c_str(), 1);
    // The limit of 1000 ms appears as "1 s" in the line expected below.
    std::string log =
        test_launch::capture_stderr([] { SearchPathImport(std::chrono::milliseconds(1000)).search_path(); });
    if (saved_shell)
        ::setenv("SHELL", saved_shell->c_str(), 1);
    else
        ::unsetenv("SHELL");
    // The whole captured text is compared, so a second line on standard error would fail the test
    // as well.
    EXPECT_EQ(log, "[path] the login shell did not finish within 1 s; PATH was not imported\n");
    EXPECT_EQ(std::getenv("PATH"), saved_path);
}
