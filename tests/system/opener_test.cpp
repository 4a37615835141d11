// External links and the opener plugin, with recording stand-ins for the desktop launchers
// (small compiled programs put first on a temporary PATH), so no browser ever opens: the
// application's part ends where the launcher starts, and that is what the stand-in records.
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "system/opener.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A folder of stand-in launchers and the folder where they leave their records.
struct Launchers {
    // Both folders are deleted with this object, so records have to be read while it is alive.
    test_support::TempDir bin{"vantle-opener-bin"};
    test_support::TempDir records{"vantle-opener-rec"};

    // Each name gets its own copy of the stub, because a launcher is looked up on PATH by name and
    // the recorded argv[0] then tells which one was started. An empty list gives a PATH with no
    // launcher at all.
    explicit Launchers(std::initializer_list<const char*> names) {
        for (const char* name : names)
            fs::copy_file(fs::path(VANTLE_BIN_DIR) / "opener-stub", bin.path / name);
    }

    // Waits (watchdog: 30 s) until `count` launchers have written their records.
    std::vector<std::map<std::string, std::string>> wait_for(size_t count) const {
        // Measured on the steady clock, so a change of the system time can neither cut the wait
        // short nor stretch it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            auto found = read();
            // On a timeout it returns what has arrived instead of failing, so callers must check
            // the size themselves. It does not wait for launchers beyond the count, but returns
            // them if their records are already there.
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<std::map<std::string, std::string>> read() const {
        std::vector<std::map<std::string, std::string>> found;
        for (const auto& entry : fs::directory_iterator(records.path)) {
            // The stub writes to a .tmp file and renames it to .rec when complete, so other
            // extensions are records still being written.
            if (entry.path().extension() != ".rec")
                continue;
            std::ifstream in(entry.path());
            std::map<std::string, std::string> record;
            for (std::string line; std::getline(in, line);)
                if (auto eq = line.find('='); eq != std::string::npos)
                    record[line.substr(0, eq)] = line.substr(eq + 1);
            found.push_back(std::move(record));
        }
        return found;
    }
};

// Builds one harness request. The label goes beside args, not into them, and the key is left out
// entirely when no label is given.
Json call(const std::string& cmd, Json args, std::optional<std::string> label = std::nullopt) {
    Json line{{"cmd", cmd}, {"args", std::move(args)}};
    if (label)
        line["label"] = *label;
    return line;
}

test_support::HarnessRun invoke(const std::vector<Json>& calls, const Launchers& launchers) {
    test_support::TempDir home("vantle-opener-home");
    std::string input;
    for (const auto& c : calls)
        input += c.dump() + "\n";
    auto run =
        test_support::run_harness(input, {.home = home.path,
                                          .env = {{"PATH", launchers.bin.path.string()},
                                                  {"OPENER_RECORD_DIR", launchers.records.path.string()},
                                                  {"APPDIR", std::nullopt}}});
    // EXPECT and not ASSERT, since the fatal form can be used just in functions returning void.
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    return run;
}

// Sets PATH and the record folder for launchers started by this test process.
struct ProcessEnvironment {
    // A std::string must not be built from a null pointer, so a missing PATH is kept as empty
    // text.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The environment belongs to the whole process. Declare this after its Launchers: it is then
    // destroyed first, and PATH is put back before the folder it points to is deleted.
    explicit ProcessEnvironment(const Launchers& launchers) {
        ::setenv("PATH", launchers.bin.path.c_str(), 1);
        ::setenv("OPENER_RECORD_DIR", launchers.records.path.c_str(), 1);
    }
    ~ProcessEnvironment() {
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("OPENER_RECORD_DIR");
    }
};

// Children of this process that have ended and are not reaped.
int zombie_children() {
    int zombies = 0;
    // Entries that are not processes, or that end during the walk, have no readable stat line and
    // are skipped.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // The second field is the command name in parentheses, and that name may itself contain
        // blanks or a closing parenthesis. Counting from the last one is therefore the reliable
        // way: in "12 (a) b) Z 7" the text two characters further on starts with the state Z and
        // the parent 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // State Z is a process that has ended but whose parent has not yet waited for it.
        if (parent == ::getpid() && state == 'Z')
            ++zombies;
    }
    return zombies;
}

} // namespace

TEST(OpenExternalLink, DecidesWhichAddressesLeaveAndHandsOverTheParsersText) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: opened
        const char* handed; // what the launcher receives
    };
    // The opened rows show that the launcher gets the parsed form and not the typed text: scheme
    // and host in lower case, the blank as %20, and a slash added after a bare host. Text that
    // does not parse and schemes that are not admitted give different errors.
    const Case cases[] = {
        {"HTTPS://Example.com/a b", nullptr, "https://example.com/a%20b"},
        {"http://x", nullptr, "http://x/"},
        {"mailto:a@b", nullptr, "mailto:a@b"},
        {"a b", "The link is not a valid address", nullptr},
        {"/relative/path", "The link is not a valid address", nullptr},
        {"file:///etc/passwd", "The link does not open in a browser", nullptr},
        {"data:text/plain,x", "The link does not open in a browser", nullptr},
        {"tel:1", "The link does not open in a browser", nullptr},
        {"ftp://x", "The link does not open in a browser", nullptr},
        {"javascript:alert(1)", "The link does not open in a browser", nullptr},
    };
    for (const auto& c : cases) {
        // Fresh folders for each case, so a record found here can come from no other row.
        Launchers launchers{"xdg-open", "gio"};
        ProcessEnvironment env(launchers);
        auto opened = vantle::system::open_external_link(c.text);
        if (c.error) {
            ASSERT_FALSE(opened) << c.text;
            EXPECT_EQ(opened.error().message, c.error) << c.text;
            EXPECT_TRUE(launchers.read().empty()) << c.text << ": nothing may start";
        } else {
            ASSERT_TRUE(opened) << c.text << ": " << opened.error().message;
            auto records = launchers.wait_for(1);
            ASSERT_EQ(records.size(), 1u) << c.text;
            // Both launchers are on PATH, so this also pins that xdg-open is preferred to gio.
            EXPECT_EQ(records[0]["argv"], std::string("xdg-open|") + c.handed);
        }
    }
}

TEST(OpenExternalLink, TwentyOpensLeaveNoZombie) {
    Launchers launchers{"xdg-open"};
    ProcessEnvironment env(launchers);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(vantle::system::open_external_link("https://example.com/" + std::to_string(i)));
    // Waiting for all twenty first matters: before the launchers have run, a count of no zombies
    // would prove nothing.
    ASSERT_EQ(launchers.wait_for(20).size(), 20u);
    // The launchers have written their records and end now; the reaper takes each of them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A launcher that has just ended may be a zombie for a moment, so the count is polled until it
    // drops to zero or time runs out.
    while (zombie_children() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(zombie_children(), 0);
}

TEST(OpenExternalUrl, ThroughTheHarnessTheLauncherStartsDetachedAndClean) {
    Launchers launchers{"xdg-open", "gio", "gnome-open", "kde-open"};
    // Six calls in one run, with the answers in the same order: one good link, three bad ones, and
    // two renders, with and without their request argument.
    auto run =
        invoke({call("open_external_url", {{"url", "HTTPS://Example.com/a b"}}),
                call("open_external_url", {{"url", "ftp://x"}}), call("open_external_url", {{"url", "a b"}}),
                call("open_external_url", {{"url", 5}}), call("sf_symbols_render", {{"request", "{}"}}),
                call("sf_symbols_render", Json::object())},
               launchers);
    ASSERT_EQ(run.lines.size(), 6u) << run.result.out;
    EXPECT_EQ(run.lines[0], Json::parse(R"({"ok":null})"));
    EXPECT_EQ(run.lines[1], Json::parse(R"({"error":"The link does not open in a browser"})"));
    EXPECT_EQ(run.lines[2], Json::parse(R"({"error":"The link is not a valid address"})"));
    // Just the start of the message is pinned here, up to the argument's name.
    EXPECT_TRUE(run.lines[3]["error"].get<std::string>().starts_with("invalid args `url` for command "))
        << run.lines[3];
    EXPECT_EQ(run.lines[4], Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(run.lines[5].contains("error")) << run.lines[5];

    auto records = launchers.wait_for(1);
    ASSERT_EQ(records.size(), 1u) << "only the one good link starts a launcher";
    EXPECT_EQ(records[0]["argv"], "xdg-open|https://example.com/a%20b");
    // Ignored signals and the signal mask are inherited through exec, so the application must
    // reset both before the launcher starts, or the browser would run with its settings.
    EXPECT_EQ(records[0]["sigpipe"], "default");
    EXPECT_EQ(records[0]["mask"], "empty");
    // Only the three standard streams may be open; any other number would be a descriptor leaked
    // from the harness.
    EXPECT_EQ(records[0]["fds"], "0,1,2");
    // The launcher leads a session of its own, so it is not tied to the session of the process
    // that started it.
    EXPECT_EQ(records[0]["leader"], "yes");
}

TEST(OpenExternalUrl, FallsBackToGioAndReportsAMissingLauncher) {
    {
        Launchers launchers{"gio"};
        auto run = invoke({call("open_external_url", {{"url", "mailto:a@b"}})}, launchers);
        ASSERT_EQ(run.lines.size(), 1u) << run.result.out;
        EXPECT_EQ(run.lines[0], Json::parse(R"({"ok":null})"));
        auto records = launchers.wait_for(1);
        ASSERT_EQ(records.size(), 1u);
        // gio needs its subcommand: the address is the argument after "open".
        EXPECT_EQ(records[0]["argv"], "gio|open|mailto:a@b");
    }
    {
        // No launcher under any name: the system's ENOENT, number 2, must reach the caller and not
        // be reported as a success.
        Launchers launchers{};
        auto run = invoke({call("open_external_url", {{"url", "https://x"}})}, launchers);
        ASSERT_EQ(run.lines.size(), 1u) << run.result.out;
        EXPECT_EQ(run.lines[0], Json({{"error", "No such file or directory (os error 2)"}}));
    }
}

TEST(OpenExternalUrl, InsideAnAppImageTheLauncherGetsTheCleanedEnvironment) {
    Launchers launchers{"xdg-open"};
    test_support::TempDir home("vantle-opener-home");
    // Calls the harness directly, because invoke sets its own environment and this test needs the
    // AppImage variables in it.
    auto run = test_support::run_harness(R"({"cmd":"open_external_url","args":{"url":"https://x"}})"
                                         "\n",
                                         {.home = home.path,
                                          .env = {{"PATH", launchers.bin.path.string()},
                                                  {"OPENER_RECORD_DIR", launchers.records.path.string()},
                                                  {"APPDIR", "/tmp/.mount_Vantle"},
                                                  {"APPIMAGE", "/tmp/Vantle.AppImage"},
                                                  {"LD_LIBRARY_PATH", "/tmp/.mount_Vantle/usr/lib"}}});
    ASSERT_EQ(run.lines.size(), 1u) << run.result.out << run.result.err;
    EXPECT_EQ(run.lines[0], Json::parse(R"({"ok":null})"));
    auto records = launchers.wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    // The stub writes an empty value both for an unset and for an empty LD_LIBRARY_PATH, so either
    // satisfies this.
    EXPECT_EQ(records[0]["ld"], "") << "the image's libraries must not reach the browser";
}

TEST(OpenerPlugin, OpenUrlAdmitsWhatTheScopeAllows) {
    struct Case {
        const char* url;
        std::optional<const char*> with;
        std::optional<const char*> error;
    };
    // The plugin's rules differ from those of open_external_url: tel is admitted here, and an
    // upper-case HTTPS is refused because the address is matched as typed. Naming a program to
    // open with is refused even for an address that is otherwise admitted.
    const Case cases[] = {
        {"tel:1", {}, {}},
        {"mailto:a@b", {}, {}},
        {"http://x", {}, {}},
        {"https://x", {}, {}},
        {"ftp://x", {}, "Not allowed to open url ftp://x"},
        {"file:///etc/passwd", {}, "Not allowed to open url file:///etc/passwd"},
        {"HTTPS://x", {}, "Not allowed to open url HTTPS://x"},
        {"https://x", "firefox", "Not allowed to open url https://x with firefox"},
    };
    Launchers launchers{"xdg-open"};
    std::vector<Json> calls;
    for (const auto& c : cases) {
        Json args{{"url", c.url}};
        if (c.with)
            args["with"] = *c.with;
        calls.push_back(call("plugin:opener|open_url", args, "main"));
    }
    // An admitted address from another window label: the refusal comes from the ACL and not from
    // the scope, as its different text shows.
    calls.push_back(call("plugin:opener|open_url", {{"url", "https://x"}}, "permission"));
    auto run = invoke(calls, launchers);
    ASSERT_EQ(run.lines.size(), std::size(cases) + 1) << run.result.out;
    // Counts the admitted rows, four at present, so the number of launchers expected below follows
    // the table when rows are added.
    size_t opened = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].error) {
            EXPECT_EQ(run.lines[i], Json({{"error", *cases[i].error}})) << cases[i].url;
        } else {
            EXPECT_EQ(run.lines[i], Json::parse(R"({"ok":null})")) << cases[i].url;
            ++opened;
        }
    }
    EXPECT_EQ(run.lines.back(),
              Json::parse(R"({"error":"Command plugin:opener|open_url not allowed by ACL"})"));
    auto records = launchers.wait_for(opened);
    // The refused calls must not have started a launcher either, so the number has to match
    // exactly.
    EXPECT_EQ(records.size(), opened);
}
