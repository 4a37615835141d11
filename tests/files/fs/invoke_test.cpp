// The file-system plugin through the real command harness as the window "main": the configured
// scopes, the run-time grants, links and folders behind links, with temporary HOME and XDG
// folders and real files.
#include "base/crypto.hpp"

#include "support/files.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test_support::read_file;
using test_support::write_file;

// The folder name below the data folder. use_home builds the expected paths from it, so it has to
// agree with the folder the harness grants its cache scope for; otherwise the calls on `cache`
// would be refused.
constexpr const char* app_id = "com.meadowfern.glassriver";

Json call(const std::string& command, Json args) {
    return Json{{"cmd", "plugin:fs|" + command}, {"args", std::move(args)}};
}

// The path is sent exactly as given, with links and ".." left in, because the refusals are
// compared with that same spelling.
Json on(const std::string& command, const fs::path& path) {
    return call(command, {{"path", path.string()}});
}

// write_file takes no "args" object: the content travels base64-encoded in "bytes", and the path
// and options go in headers.
Json write(const fs::path& path, const std::string& data, std::optional<Json> options = std::nullopt) {
    Json headers{{"x-path", path.string()}};
    // The header holds the options as JSON text, hence the dump. Without options the header is
    // left out altogether rather than sent as "null".
    if (options)
        headers["x-options"] = options->dump();
    return Json{
        {"cmd", "plugin:fs|write_file"}, {"bytes", base::crypto::base64_encode(data)}, {"headers", headers}};
}

Json renamed(const fs::path& from, const fs::path& to) {
    return call("rename", {{"oldPath", from.string()}, {"newPath", to.string()}});
}

// The whole answer to a refused call. The path is the one the plugin refuses, which need not be
// the one called: a rename may name its target, and a recursive removal a folder further down.
Json denied(const fs::path& path) {
    return Json{{"error", "forbidden path: " + path.string()}};
}

// Success without a value. Answers are compared as whole objects, so {"ok": null} differs from an
// answer that lacks "ok".
const Json passed_null = Json{{"ok", nullptr}};

// One harness run: HOME is `home` (possibly a link), the XDG data folder below it.
class FsPlugin : public ::testing::Test {
  protected:
    // Feeds the calls to one harness process, one JSON object per line, and checks that it ended
    // normally. These checks do not stop the test, so a caller that indexes `lines` has to check
    // their number first.
    test_support::HarnessRun run(const std::vector<Json>& calls, std::vector<std::string> args = {},
                                 std::map<std::string, std::optional<std::string>> env = {}) {
        std::string input;
        for (const auto& c : calls)
            input += c.dump() + "\n";
        // An entry set to nullopt counts as contained, so a test can pass one to keep the runtime
        // folder from being filled in here.
        if (!env.contains("XDG_RUNTIME_DIR"))
            env["XDG_RUNTIME_DIR"] = runtime.string();
        args.insert(args.begin(), {"--label", "main"});
        auto result =
            test_support::run_harness(input, {.args = std::move(args), .home = home, .env = std::move(env)});
        EXPECT_FALSE(result.result.timed_out);
        EXPECT_EQ(result.result.exit_code, 0) << result.result.err;
        // One answer line per call: the tests pair lines[i] with calls[i].
        EXPECT_EQ(result.lines.size(), calls.size()) << result.result.out;
        return result;
    }

    // The harness runs the calls of one input at once on its pool; calls that build on each other
    // go one run each.
    test_support::HarnessRun run_in_order(const std::vector<Json>& calls, std::vector<std::string> args = {},
                                          std::map<std::string, std::optional<std::string>> env = {}) {
        // Only the output and the lines are gathered. The exit code and error text of each run
        // were already checked inside run, so they keep their defaults here.
        test_support::HarnessRun all;
        for (const auto& c : calls) {
            // run takes its arguments by value and adds to them, so each round starts from the
            // caller's unchanged set. Between rounds only what is on disk carries over.
            auto one = run({c}, args, env);
            all.result.out += one.result.out;
            all.lines.insert(all.lines.end(), one.lines.begin(), one.lines.end());
        }
        return all;
    }

    // Sets the three paths together, since `app` and `cache` derive from `home`. With tmp/home the
    // cache is tmp/home/data/com.meadowfern.glassriver/cache. It creates no folder.
    void use_home(const fs::path& folder) {
        home = folder;
        app = home / "data" / app_id;
        cache = app / "cache";
    }

    // Makes only the home and runtime folders. A test that needs `app` or `cache` creates them
    // itself or has the plugin do it.
    void SetUp() override {
        fs::create_directories(tmp.path / "home");
        fs::create_directories(runtime);
        use_home(tmp.path / "home");
    }

    // Has to stay declared before `runtime`, whose initializer reads tmp.path; members are
    // initialized in the order of their declaration.
    test_support::TempDir tmp{"vantle-fs"};
    fs::path runtime = tmp.path / "run";
    fs::path home, app, cache;
};

// Expected answers, call by call.
void expect_lines(const test_support::HarnessRun& run, const std::vector<std::pair<Json, Json>>& cases) {
    // Guards the indexing below. A failed ASSERT returns from this helper only, so the calling
    // test goes on to its remaining checks.
    ASSERT_EQ(run.lines.size(), cases.size()) << run.result.out;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(run.lines[i], cases[i].second) << "call " << i << ": " << cases[i].first.dump();
}

std::vector<Json> calls_of(const std::vector<std::pair<Json, Json>>& cases) {
    std::vector<Json> out;
    for (const auto& [c, expected] : cases)
        out.push_back(c);
    return out;
}

TEST_F(FsPlugin, CacheFolderPassesAndTheRestOfTheAppFolderIsRefused) {
    // The length is given because the data starts with a NUL byte, where a plain C string would
    // end and leave it empty. Three single bytes and the 11 characters of " raw bytes\n" make 14.
    const std::string data("\0\x01\xff raw bytes\n", 14);
    // The second round reaches the same real folder through a link. The cache/a/b folder from the
    // first round is still there, so the recursive mkdir also has to pass on an existing folder.
    for (bool linked_home : {false, true}) {
        SCOPED_TRACE(linked_home ? "HOME is a link" : "HOME as it is");
        if (linked_home) {
            fs::create_symlink(tmp.path / "home", tmp.path / "home-link");
            use_home(tmp.path / "home-link");
        }
        const fs::path f = cache / "a/b/f";
        const fs::path outside = app / "x";
        // The first five calls build on one another, so they need run_in_order. `outside` never
        // exists, yet reading it must give the refusal and not a missing-file error. The two
        // refused renames cover a bad source and a bad target; both name `outside`.
        const std::vector<std::pair<Json, Json>> cases = {
            {call("mkdir", {{"path", (cache / "a/b").string()}, {"options", {{"recursive", true}}}}),
             passed_null},
            {write(f, data), passed_null},
            {on("read_file", f), Json{{"bytes", base::crypto::base64_encode(data)}}},
            {renamed(f, cache / "a/b/g"), passed_null},
            {on("remove", cache / "a/b/g"), passed_null},
            {call("mkdir", {{"path", outside.string()}}), denied(outside)},
            {write(outside, "x"), denied(outside)},
            {on("read_file", outside), denied(outside)},
            {renamed(outside, cache / "y"), denied(outside)},
            {renamed(cache / "a/b", outside), denied(outside)},
            {on("remove", outside), denied(outside)},
        };
        expect_lines(run_in_order(calls_of(cases)), cases);
        // Looked up through the real home in both rounds, so the linked round is also shown to
        // have worked on the real folder.
        EXPECT_TRUE(fs::is_directory(tmp.path / "home/data" / app_id / "cache/a/b"));
        EXPECT_FALSE(fs::exists(tmp.path / "home/data" / app_id / "cache/a/b/g"));
        EXPECT_FALSE(fs::exists(tmp.path / "home/data" / app_id / "x"));
    }
}

TEST_F(FsPlugin, ABaseFolderAndBadInput) {
    // The first call writes into the cache folder with no mkdir before it.
    fs::create_directories(cache);
    // A relative path is joined to its base folder before the check, so the refusal names
    // app/cache/note.txt. The same file is open to read_file but not to read_text_file: admission
    // goes by command as well as by path. In the last case "%2E%2E" is decoded first, so
    // cache/../escape is seen to leave the cache, and the refusal shows the decoded path.
    const std::vector<std::pair<Json, Json>> cases = {
        {write("cache/note.txt", "by base folder", Json{{"baseDir", "appLocalData"}}), passed_null},
        {call("read_text_file", {{"path", "cache/note.txt"}, {"options", {{"baseDir", "appLocalData"}}}}),
         denied(app / "cache/note.txt")},
        {call("read_file", {{"path", "cache/note.txt"}, {"options", {{"baseDir", "appLocalData"}}}}),
         Json{{"bytes", base::crypto::base64_encode("by base folder")}}},
        {call("read_file", {{"path", "cache/note.txt"}}),
         Json{{"error", "The path is not absolute and names no base folder: cache/note.txt"}}},
        {call("read_file", {{"path", "x"}, {"options", {{"baseDir", "nowhere"}}}}),
         Json{{"error",
               "invalid args `options` for command `read_file`: unknown variant `nowhere`, expected one of "
               "`home`, `appLocalData`, `localData`, `data`, "
               "`document`, `runtime`, `cache`, `config`, `temp`, `download`, `desktop`, `picture`"}}},
        {Json{{"cmd", "plugin:fs|write_file"},
              {"bytes", base::crypto::base64_encode("x")},
              {"headers", Json::object()}},
         Json{{"error", "missing file path"}}},
        {call("read_file", Json::object()),
         Json{{"error",
               "invalid args `path` for command `read_file`: command read_file missing required key path"}}},
        {write(cache / "%2E%2E/escape", "x"), denied(cache / "../escape")},
    };
    expect_lines(run_in_order(calls_of(cases)), cases);
    EXPECT_EQ(read_file(cache / "note.txt"), "by base folder");
    EXPECT_FALSE(fs::exists(app / "escape"));
}

TEST_F(FsPlugin, GlobalDenyListHoldsInsideGrants) {
    const fs::path g = tmp.path / "granted";
    write_file(g / ".git/config", "[core]\n");
    // The upper-case spelling has to be refused just like ".git".
    write_file(g / ".GIT/x", "x");
    write_file(g / "design.txt", "ok");
    // Both files lie in `app`, which is granted below: the first stays refused, the second becomes
    // readable, so the grant is seen to work and the refusal to come from the deny list.
    write_file(app / "cookies", "c");
    write_file(app / "notes.txt", "n");
    std::vector<std::pair<Json, Json>> cases;
    // Each path lies inside a grant, the last one inside "/usr". Eight path-only commands, a write
    // and a rename make ten refusals per path, 30 in all.
    for (const fs::path& p : {g / ".git/config", g / ".GIT/x", fs::path("/usr/local/x")}) {
        for (const char* command :
             {"exists", "stat", "lstat", "read_dir", "read_file", "read_text_file", "mkdir", "remove"})
            cases.push_back({on(command, p), denied(p)});
        cases.push_back({write(p, "y"), denied(p)});
        // The target would be admitted by the grant, so the refusal can only come from the source.
        cases.push_back({renamed(p, g / "moved"), denied(p)});
    }
    cases.push_back({on("read_text_file", g / "design.txt"), Json{{"ok", "ok"}}});
    cases.push_back({on("read_file", app / "cookies"), denied(app / "cookies")});
    cases.push_back({on("read_text_file", app / "notes.txt"), Json{{"ok", "n"}}});
    // One run is enough: refused calls change nothing and the others only read, so their order
    // does not matter.
    expect_lines(run(calls_of(cases), {"--grant-recursive", g.string(), "--grant-recursive", "/usr",
                                       "--grant-recursive", app.string()}),
                 cases);
    // A refusal in the answer is not enough; the writes and removals above must also have left the
    // files untouched.
    EXPECT_EQ(read_file(g / ".git/config"), "[core]\n");
    EXPECT_EQ(read_file(g / ".GIT/x"), "x");
}

TEST_F(FsPlugin, TheOtherAgentsFilesAndUngrantedPaths) {
    const fs::path agent = home / ".pi/agent";
    write_file(agent / "settings.json", "{\"a\":1}");
    write_file(agent / "auth.json", "secret");
    const fs::path elsewhere = tmp.path / "elsewhere";
    fs::create_directories(elsewhere);
    // Each file is admitted for one command only: settings.json for reading as text, auth.json for
    // asking whether it exists. `elsewhere` was created, so its refusals come from the missing
    // grant and not from a missing folder.
    const std::vector<std::pair<Json, Json>> cases = {
        {on("read_text_file", agent / "settings.json"), Json{{"ok", "{\"a\":1}"}}},
        {on("exists", agent / "auth.json"), Json{{"ok", true}}},
        {on("exists", agent / "settings.json"), denied(agent / "settings.json")},
        {on("read_file", agent / "auth.json"), denied(agent / "auth.json")},
        {on("read_text_file", agent / "auth.json"), denied(agent / "auth.json")},
        {on("stat", elsewhere), denied(elsewhere)},
        {on("read_dir", elsewhere), denied(elsewhere)},
    };
    expect_lines(run(calls_of(cases)), cases);
}

TEST_F(FsPlugin, AdmittedDiscoveryFilesAreReadOnly) {
    // Both rounds use the same home; every changing call is refused, so the second round finds the
    // files as the first wrote them.
    for (bool with_runtime : {true, false}) {
        SCOPED_TRACE(with_runtime ? "with a runtime folder" : "without a runtime folder");
        const fs::path mcp = home / "data/Korvelan/mcp.json";
        // Sits next to the admitted file and differs only in its name, which shows that the file
        // is admitted and not its folder.
        const fs::path beside = home / "data/Korvelan/mcp-7600.json";
        const fs::path dotted = home / ".korvelan/mcp.json";
        write_file(mcp, "{\"port\":7600}");
        write_file(beside, "{}");
        write_file(dotted, "{}");
        std::vector<std::pair<Json, Json>> cases = {
            {on("read_file", mcp), Json{{"bytes", base::crypto::base64_encode("{\"port\":7600}")}}},
            {on("read_text_file", dotted), Json{{"ok", "{}"}}},
            {on("read_file", beside), denied(beside)},
        };
        // Reading does not bring writing, renaming or removing with it. The rename stays within
        // the folder, and the refusal names the source.
        for (const fs::path& p : {mcp, beside, dotted}) {
            cases.push_back({write(p, "{}"), denied(p)});
            cases.push_back({renamed(p, p.parent_path() / "other.json"), denied(p)});
            cases.push_back({on("remove", p), denied(p)});
        }
        if (with_runtime) {
            const fs::path run_mcp = runtime / "korvelan/mcp.json";
            write_file(run_mcp, "{}");
            cases.push_back({on("read_text_file", run_mcp), Json{{"ok", "{}"}}});
            cases.push_back({write(run_mcp, "x"), denied(run_mcp)});
        }
        std::map<std::string, std::optional<std::string>> env;
        if (!with_runtime)
            env["XDG_RUNTIME_DIR"] = std::nullopt;
        expect_lines(run(calls_of(cases), {"--host-processes", "off"}, env), cases);
        EXPECT_EQ(read_file(mcp), "{\"port\":7600}");
        EXPECT_TRUE(fs::exists(beside));
    }
}

TEST_F(FsPlugin, LinksAndFoldersBehindLinks) {
    write_file(home / ".ssh/id", "private key");
    fs::create_directories(cache);
    // By spelling, both links lie in the cache, which is admitted. The calls must be judged by
    // where the links lead, while the refusal still names the path as called.
    fs::create_symlink(home / ".ssh/id", cache / "id");
    fs::create_symlink(home / ".ssh", cache / "ssh");
    // A granted folder whose parent is a link: either path reaches it.
    write_file(tmp.path / "real/g/f.txt", "through the link");
    fs::create_symlink(tmp.path / "real", tmp.path / "linked");
    const fs::path by_link = tmp.path / "linked/g/f.txt";
    const fs::path by_real = tmp.path / "real/g/f.txt";
    // cache/ssh/new does not exist yet, so its check has to follow the link in its parent folder.
    // The last case shows that a grant covers missing files too: the answer is false, not a
    // refusal.
    const std::vector<std::pair<Json, Json>> cases = {
        {on("read_file", cache / "id"), denied(cache / "id")},
        {on("read_file", cache / "ssh/id"), denied(cache / "ssh/id")},
        {write(cache / "id", "overwritten"), denied(cache / "id")},
        {write(cache / "ssh/new", "x"), denied(cache / "ssh/new")},
        {on("read_text_file", by_link), Json{{"ok", "through the link"}}},
        {on("read_text_file", by_real), Json{{"ok", "through the link"}}},
        {on("exists", tmp.path / "linked/g/missing"), Json{{"ok", false}}},
    };
    expect_lines(run(calls_of(cases), {"--grant-recursive", (tmp.path / "linked/g").string()}), cases);
    EXPECT_EQ(read_file(home / ".ssh/id"), "private key");
    EXPECT_FALSE(fs::exists(home / ".ssh/new"));

    // A link in a granted folder to a file outside: lstat and remove act on the link alone.
    fs::create_symlink(home / ".ssh/id", tmp.path / "real/g/out");
    const fs::path out = tmp.path / "linked/g/out";
    const std::vector<std::string> grant = {"--grant-recursive", (tmp.path / "linked/g").string()};
    // These calls only look, so they can share a run. The removal gets its own run afterwards,
    // since it would take the link away from under them.
    auto looked = run({on("lstat", out), on("stat", out), on("read_file", out)}, grant);
    ASSERT_EQ(looked.lines.size(), 3u);
    // Only this field is compared; the rest of the lstat answer is left open.
    EXPECT_EQ(looked.lines[0]["ok"]["isSymlink"], true) << looked.lines[0];
    EXPECT_EQ(looked.lines[1], denied(out));
    EXPECT_EQ(looked.lines[2], denied(out));
    const std::vector<std::pair<Json, Json>> removal = {{on("remove", out), passed_null}};
    expect_lines(run(calls_of(removal), grant), removal);
    // is_symlink looks at the entry itself and does not follow it, so it tells whether the link is
    // gone while its target still exists.
    EXPECT_FALSE(fs::is_symlink(tmp.path / "real/g/out"));
    EXPECT_EQ(read_file(home / ".ssh/id"), "private key");
}

TEST_F(FsPlugin, AGrantThroughALinkComesBackAtTheNextStartInBothForms) {
    write_file(tmp.path / "real/g/f.txt", "kept");
    fs::create_symlink(tmp.path / "real", tmp.path / "linked");
    const std::vector<std::pair<Json, Json>> first = {
        {on("read_text_file", tmp.path / "real/g/f.txt"), Json{{"ok", "kept"}}},
    };
    // Beyond its one read, this run is there to have the grant stored under the home folder that
    // the next run shares.
    expect_lines(run(calls_of(first), {"--grant-recursive", (tmp.path / "linked/g").string()}), first);
    // No grant on the command line: the kept grant alone admits both forms.
    const std::vector<std::pair<Json, Json>> second = {
        {on("read_text_file", tmp.path / "real/g/f.txt"), Json{{"ok", "kept"}}},
        {on("read_text_file", tmp.path / "linked/g/f.txt"), Json{{"ok", "kept"}}},
        {on("read_text_file", tmp.path / "real/other.txt"), denied(tmp.path / "real/other.txt")},
    };
    expect_lines(run(calls_of(second)), second);
}

TEST_F(FsPlugin, RecursiveRemoveOfAFolderHoldingGitRemovesNothing) {
    const fs::path g = tmp.path / "project";
    write_file(g / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(g / "src/a.txt", "a");
    const fs::path plain = tmp.path / "plain";
    write_file(plain / "sub/b.txt", "b");
    write_file(home / ".ssh/id", "private key");
    // The recursive removal will meet this link on its way down and must not descend through it
    // into .ssh.
    fs::create_symlink(home / ".ssh", plain / "sub/ssh");
    // The first refusal names the ".git" folder inside, not the folder called. The plain removal
    // has to come before the recursive one, as it needs the folder still full to fail, hence
    // run_in_order.
    const std::vector<std::pair<Json, Json>> cases = {
        {call("remove", {{"path", g.string()}, {"options", {{"recursive", true}}}}), denied(g / ".git")},
        {call("remove", {{"path", plain.string()}}),
         Json{{"error", "failed to remove " + plain.string() + ": Directory not empty"}}},
        {call("remove", {{"path", plain.string()}, {"options", {{"recursive", true}}}}), passed_null},
    };
    expect_lines(
        run_in_order(calls_of(cases), {"--grant-recursive", g.string(), "--grant-recursive", plain.string()}),
        cases);
    EXPECT_EQ(read_file(g / ".git/HEAD"), "ref: refs/heads/main\n");
    // This file is not protected itself. That it survives shows the ".git" folder was found before
    // anything was deleted.
    EXPECT_EQ(read_file(g / "src/a.txt"), "a");
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_EQ(read_file(home / ".ssh/id"), "private key") << "a link goes, not what it leads to";
}

// A chain of folders `depth` deep below `top`, made folder by folder through descriptors, so that
// its paths may be longer than the system takes whole.
void make_chain(const fs::path& top, int depth) {
    fs::create_directories(top);
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < depth; ++i) {
        // The name is relative to the open folder, so the length of the full path never counts. At
        // 3,000 levels "/d" alone adds 6,000 bytes.
        ASSERT_EQ(::mkdirat(folder, "d", 0700), 0);
        // The parent is closed as soon as its child is open, so at most two descriptors are held
        // at a time and the chain can be built under the lowered limit.
        const int child = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(child, 0);
        folder = child;
    }
    const int file = ::openat(folder, "last.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(folder);
}

TEST_F(FsPlugin, AChainDeeperThanTheDescriptorLimitIsRemoved) {
    // The harness runs with a limit of 256 descriptors; the chain is 3,000 folders deep, its
    // deepest paths longer than the 4,096 bytes a path may have.
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit lowered = before;
    // Only the soft limit changes, and it is never raised: a limit of 1,024 becomes 256, one of
    // 128 stays. The hard limit is untouched, so the old value can be set again later.
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
    // Child processes inherit the limit, which is how it reaches the harness.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const fs::path top = cache / "chain";
    make_chain(top, 3000);
    const std::vector<std::pair<Json, Json>> cases = {
        {call("remove", {{"path", top.string()}, {"options", {{"recursive", true}}}}), passed_null},
    };
    auto removed = run(calls_of(cases));
    // Restored before the answers are compared, so that a mismatch cannot leave the lowered limit
    // to later tests in this process.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    expect_lines(removed, cases);
    EXPECT_FALSE(fs::exists(top));
}

TEST_F(FsPlugin, ARepositoryRenamedIntoAFolderBeingRemovedKeepsItsGitFolder) {
    // The rename runs beside the removal: before its check, between its check and its removal,
    // or after it. In every case the repository's ".git" folder stays whole.
    const fs::path doomed = cache / "doomed";
    // Spreads the files over 30 folders of 100 each; file 37 lands in d7, for example. The amount
    // keeps the removal busy long enough for the rename to fall within it, and d7 exists as the
    // rename's target folder.
    for (int i = 0; i < 3000; ++i)
        write_file(doomed / ("d" + std::to_string(i % 30)) / ("f" + std::to_string(i)), "x");
    const fs::path repo = cache / "repo";
    write_file(repo / ".git/HEAD", "ref: refs/heads/main\n");
    const fs::path moved = doomed / "d7/repo";
    // Both calls go into one run on purpose: run_in_order would put the rename after the removal
    // and there would be no overlap to test.
    auto result = run({call("remove", {{"path", doomed.string()}, {"options", {{"recursive", true}}}}),
                       renamed(repo, moved)});
    ASSERT_EQ(result.lines.size(), 2u);
    // The rename may fail, for instance when d7 is already gone; then the repository is still at
    // its old place and is checked there.
    const fs::path head = fs::exists(repo) ? repo / ".git/HEAD" : moved / ".git/HEAD";
    EXPECT_EQ(read_file(head), "ref: refs/heads/main\n") << result.result.out;
    // A repository that landed in the folder stopped the removal: refused at its ".git" folder,
    // or, when it came after its folder was listed, by that folder not being empty.
    if (fs::exists(moved)) {
        EXPECT_TRUE(result.lines[0].contains("error")) << result.lines[0];
    }
}

} // namespace
