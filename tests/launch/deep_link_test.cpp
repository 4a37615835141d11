// The deep-link road: the Exec quoting of the desktop entry (read back by GLib's own launcher),
// the registration with the real xdg-mime in a temporary HOME, its failures, and the single-link
// rule of the current link.

#include "base/process.hpp"
#include "launch/deep_link.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using test_support::write_program;

using namespace vantle::launch;
namespace fs = std::filesystem;

// The order matters: registration goes through the list from the front, and the test with a
// failing second scheme relies on korvelan being second.
const std::vector<std::string> schemes = {"vantle", "korvelan", "glassriver"};

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets environment variables for one test and puts them back afterwards.
class EnvScope {
  public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before the change, since the pointer from getenv may not stay
        // valid after setenv. A variable that was not set is saved as nullopt, which keeps it
        // apart from one that was empty.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~EnvScope() {
        // Goes backwards so that a variable set twice ends with its first saved value, the one
        // from before the test.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A temporary HOME with its XDG folders in this process's environment (xdg-mime reads them).
struct XdgHome {
    // Declared before env, so it is destroyed after it: the variables are put back while the
    // folder they name is still there.
    test_support::TempDir dir{"vantle-xdg"};
    EnvScope env;
    XdgHome() {
        env.set("HOME", dir.path.string());
        env.set("XDG_DATA_HOME", (dir.path / "data").string());
        env.set("XDG_CONFIG_HOME", (dir.path / "config").string());
        // These two are removed so that the desktop session in which the tests run does not steer
        // xdg-mime through them.
        env.set("XDG_CURRENT_DESKTOP", std::nullopt);
        env.set("DESKTOP_SESSION", std::nullopt);
        // Just the config folder is made here. The data folder is left out, so register_all has to
        // create the path to the entry itself.
        fs::create_directories(dir.path / "config");
    }
    fs::path entry() const { return dir.path / "data/applications/com.meadowfern.glassriver.desktop"; }
};

// The id must match the file name in XdgHome::entry(), where the tests look for the written entry.
DesktopEntry entry_for(std::string program) {
    return {"com.meadowfern.glassriver", "Vantle", std::move(program), schemes};
}

base::process::Collected run(std::vector<std::string> argv) {
    base::process::SpawnOptions options;
    // The program is copied out before argv is moved on the next line. The list must not be empty,
    // as front() has no element to return then.
    options.program = argv.front();
    options.argv = std::move(argv);
    options.stdin_mode = base::process::Stdio::Null;
    // The limits are 60 seconds and 1 << 20, which is 1048576 bytes of output.
    auto ran = base::process::run_collect(std::move(options), std::chrono::seconds(60), 1 << 20);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is recorded
    // here and the caller gets an empty result.
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    return ran ? *ran : base::process::Collected{};
}

} // namespace

// Two layers of escaping apply. Exec quoting puts a backslash before $, `, " and \, and the
// desktop file's string rules then double each backslash. So /a$b becomes \$ and then \\$, and the
// single backslash in /a\b becomes two and then four. A line break has just the second layer and
// is written as \n, while "%" is doubled because it starts a field code.
TEST(DesktopExec, QuotingTable) {
    struct Case {
        std::string in;
        // nullopt means that the path cannot be written in an entry, as for one that is not UTF-8.
        std::optional<std::string> out;
    } cases[] = {
        {"/opt/vantle/vantle-desktop", R"("/opt/vantle/vantle-desktop")"},
        {"/a b/c", R"("/a b/c")"},
        {"/a$b", R"("/a\\$b")"},
        {"/a`b", R"("/a\\`b")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%", R"("/100%%")"},
        {"/a\nb", R"("/a\nb")"},
        {"/bad\xff", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_argument(c.in), c.out) << c.in;
}

TEST(DesktopExec, GLibLaunchesTheQuotedPathWithTheLink) {
    test_support::TempDir dir("vantle-exec");
    // No "%" here: GLib looks for the program before it undoes "%%".
    const fs::path program = dir.path / "odd $HOME `x` \"q\" \\b" / "vantle app";
    const fs::path record = dir.path / "argv";
    // The script writes to a ".partial" file and renames it when done. The record therefore
    // appears complete, and the waiting loop below cannot read half of it.
    write_program(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + record.string() +
                               ".partial\"\n"
                               "mv \"" +
                               record.string() + ".partial\" \"" + record.string() + "\"\n");
    auto text = desktop_entry_text(entry_for(program.string()));
    ASSERT_TRUE(text) << text.error().message;
    const fs::path file = dir.path / "com.meadowfern.glassriver.desktop";
    std::ofstream(file) << *text;

    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_TRUE(info) << *text;
    const std::string link = "vantle://join?room=0123456789abcdef0123456789abcdef&server=https://h.example";
    // A one-element list on the stack, with no next or previous node. The const_cast is there
    // because GList holds untyped, non-const pointers; link outlives the call.
    GList uris{const_cast<char*>(link.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    // This returns once the program has been started, not when it has ended, hence the wait that
    // follows.
    ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error))
        << (error ? error->message : "");
    // Watchdog: the launched script writes its arguments within a minute or the test fails.
    for (int i = 0; i < 600 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // $0 shows that the odd path survived both writing and parsing, and the link must arrive as
    // one argument with its "&" intact. If the wait of 600 times 100 ms ran out, read gives an
    // empty string and this fails.
    EXPECT_EQ(read(record), program.string() + "\n" + link + "\n");
}

TEST(RegisterAll, TheRealXdgMimeAnswersOurEntryForEveryScheme) {
    XdgHome home;
    // The space in the path makes the quoting in the Exec line matter.
    const std::string program = "/opt/Vantle App/vantle-desktop";
    // The folder is the same one that XDG_DATA_HOME names. With another, xdg-mime would not find
    // the entry and the queries below would fail.
    auto registered = register_all(entry_for(program), (home.dir.path / "data").string());
    ASSERT_TRUE(registered) << registered.error().message;

    for (const auto& scheme : schemes) {
        auto query = run({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
        EXPECT_EQ(query.out, "com.meadowfern.glassriver.desktop\n") << scheme << ": " << query.err;
    }
    auto validate = run({"/usr/bin/desktop-file-validate", home.entry().string()});
    EXPECT_TRUE(validate.status.success()) << validate.out << validate.err;
    EXPECT_EQ(validate.out.find("error"), std::string::npos) << validate.out;
    // "%u" stands outside the quotes, because field codes are not to be used inside a quoted
    // argument. A launcher replaces it with the link.
    EXPECT_NE(read(home.entry()).find("Exec=\"/opt/Vantle App/vantle-desktop\" %u\n"), std::string::npos);

    // The same text is not written again; a changed one is.
    struct stat before, same, changed;
    ASSERT_EQ(::stat(home.entry().c_str(), &before), 0);
    ASSERT_TRUE(register_all(entry_for(program), (home.dir.path / "data").string()));
    ASSERT_EQ(::stat(home.entry().c_str(), &same), 0);
    // The same inode shows that the file was not replaced by the second registration. After the
    // change of program the number differs, so the new text arrived as a new file and not by
    // writing into the old one.
    EXPECT_EQ(before.st_ino, same.st_ino);
    ASSERT_TRUE(register_all(entry_for("/opt/other"), (home.dir.path / "data").string()));
    ASSERT_EQ(::stat(home.entry().c_str(), &changed), 0);
    EXPECT_NE(before.st_ino, changed.st_ino);
}

TEST(RegisterAll, NoXdgMimeOnPath) {
    XdgHome home;
    // This folder is never created, so the search has one place to look and finds nothing there.
    home.env.set("PATH", (home.dir.path / "empty-bin").string());
    auto registered = register_all(entry_for("/opt/v"), (home.dir.path / "data").string());
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, "xdg-mime was not found on PATH");
    // The entry is written before the tool is looked for.
    EXPECT_TRUE(fs::exists(home.entry()));
}

TEST(RegisterAll, NeverTakesXdgMimeFromARelativeFolder) {
    XdgHome home;
    // A stand-in xdg-mime in a folder that PATH names relative to the current folder.
    const fs::path ran = home.dir.path / "ran";
    // If this script were run, it would leave the file "ran" behind, which the last check looks
    // for.
    write_program(home.dir.path / "rel/xdg-mime", "#!/bin/sh\ntouch \"" + ran.string() + "\"\n");
    const fs::path before = fs::current_path();
    // The current folder must be the parent of "rel", or the relative PATH entry would not lead to
    // the script and the test would prove nothing.
    fs::current_path(home.dir.path);
    home.env.set("PATH", "rel:" + (home.dir.path / "empty-bin").string());
    auto registered = register_all(entry_for("/opt/v"), (home.dir.path / "data").string());
    // Restored before the assertions, since a failing ASSERT leaves the function and later tests
    // would start in the wrong folder.
    fs::current_path(before);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, "xdg-mime was not found on PATH");
    EXPECT_FALSE(fs::exists(ran));
}

TEST(RegisterAll, StopsAtTheFirstFailureAndGivesTheCleanedEnvironment) {
    XdgHome home;
    const fs::path bin = home.dir.path / "bin";
    const fs::path calls = home.dir.path / "calls";
    // A stand-in xdg-mime that records its arguments and PATH, and refuses the second scheme.
    write_program(bin / "xdg-mime",
                  "#!/bin/sh\necho \"$* PATH=$PATH APPDIR=${APPDIR-unset}\" >> \"" + calls.string() +
                      "\"\n"
                      "[ \"$3\" = x-scheme-handler/korvelan ] && { echo 'no luck' >&2; exit 4; }\n"
                      "exit 0\n");
    home.env.set("APPDIR", "/tmp/.mount_vantle");
    home.env.set("PATH", bin.string() + ":/tmp/.mount_vantle/usr/bin:/usr/bin:/bin");
    auto registered = register_all(entry_for("/opt/v"), (home.dir.path / "data").string());
    ASSERT_FALSE(registered);
    // The message joins the command, its exit status and what it wrote to stderr, without the
    // final newline.
    EXPECT_EQ(registered.error().message,
              "xdg-mime default x-scheme-handler/korvelan ended with exit status: 4: no luck");
    // The script prints "unset" only when APPDIR is not defined, so this tells removal from an
    // empty value.
    const std::string path = "PATH=" + bin.string() + ":/usr/bin:/bin APPDIR=unset\n";
    // Two lines and no third: glassriver is not tried after korvelan has failed. The scheme that
    // succeeded before it is not called again to undo it.
    EXPECT_EQ(read(calls), "default com.meadowfern.glassriver.desktop x-scheme-handler/vantle " + path +
                               "default com.meadowfern.glassriver.desktop x-scheme-handler/korvelan " + path);
}

TEST(ConfiguredSchemes, FromThePluginConfiguration) {
    EXPECT_EQ(configured_schemes(nlohmann::json::parse(R"({"desktop":{"schemes":["a","b"]}})")),
              (std::vector<std::string>{"a", "b"}));
    // A single string is accepted in place of a list and counts as a list of one.
    EXPECT_EQ(configured_schemes(nlohmann::json::parse(R"({"desktop":{"schemes":"one"}})")),
              (std::vector<std::string>{"one"}));
    // No desktop section, or no configuration at all, gives an empty list and not an error.
    EXPECT_TRUE(configured_schemes(nlohmann::json::parse(R"({"mobile":[]})")).empty());
    EXPECT_TRUE(configured_schemes(nlohmann::json()).empty());
}

TEST(DeepLink, TheCurrentLinkFollowsTheSingleLinkRule) {
    DeepLink plugin(schemes);
    EXPECT_EQ(plugin.take_launch({"/usr/bin/vantle-desktop"}), std::nullopt);
    // Two links in one launch give none, even though both schemes are configured, and neither
    // becomes the current link.
    EXPECT_EQ(plugin.take_launch({"/p", "vantle://open?file=a.fig", "korvelan://open?file=b.fig"}),
              std::nullopt);
    EXPECT_EQ(plugin.take_launch({"/p", "https://example.com/"}), std::nullopt);
    EXPECT_EQ(plugin.current(), std::nullopt);
    EXPECT_EQ(plugin.take_launch({"/p", "glassriver://oauth/github?code=x"}),
              "glassriver://oauth/github?code=x");
    // A launch without a link returns nullopt but does not clear the current link, which the next
    // line still finds from the earlier launch.
    EXPECT_EQ(plugin.take_launch({"/p", "./a.fig"}), std::nullopt);
    EXPECT_EQ(plugin.current(), "glassriver://oauth/github?code=x");
}
