/*
 * Checks how file grants outlive a run: a path admitted to the scope is put at the front of a
 * list, the list is written to file-grants.json, and the next start admits what it finds there.
 * Wired holds the scope, the list and the data folder; a test may prepare the file, calls start()
 * to restore and begin recording, then grants on the scope and compares memory with disk. A second
 * Wired given the first one's paths plays the next start. A few tests call persist_on_scope_change
 * directly to choose the exact change, and the last ones check the path guard and the discovery
 * files.
 */
#include "app/setup.hpp"
#include "command_fixture.hpp"
#include "files/grants.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace grants_test;
using namespace vantle::files::grants;
using shell::FileScope;
using shell::Recursive;

namespace {

// A scope and FileGrants wired as setup wires them, over a temporary data folder.
struct Wired {
    // Declared first, so it is destroyed last and the folder is still there while the state is
    // torn down.
    TempDir root;
    shell::ManagedState state;
    shell::Paths paths;

    Wired() {
        paths.data_dir = (root / "data").string();
        state.emplace<FileScope>();
        state.emplace<FileGrants>();
    }
    // Kept out of the constructor so that a test can put a grants file, a link or a blocking
    // folder in place before it is read. Grants made before this call are not recorded.
    void start() { vantle::app::restore_file_grants(state, paths); }
    FileScope& scope() { return state.get<FileScope>(); }
    FileGrants& grants() { return state.get<FileGrants>(); }
    fs::path file() const { return fs::path(paths.data_dir) / "file-grants.json"; }
    // What is on disk, parsed, as opposed to entries(), which is the list in memory.
    std::vector<std::string> stored() const { return read_grants(read_file(file())).value(); }
};

// The form in which a recursive folder is kept. The marker starts with a zero byte, which no path
// on this platform can contain, so a marked entry cannot be mistaken for a longer path.
std::string recursive(const fs::path& path) {
    return path.string() + std::string(recursive_marker);
}

} // namespace

TEST(FileGrants, EachGrantGoesToTheFrontOnce) {
    Wired w;
    w.start();
    ASSERT_TRUE(w.scope().allow_file("/a/one.fig"));
    ASSERT_TRUE(w.scope().allow_file("/a/two.fig"));
    EXPECT_EQ(read_file(w.file()), R"(["/a/two.fig","/a/one.fig"])");
    // Granting again moves the entry instead of adding one: [two, one] becomes [one, two].
    ASSERT_TRUE(w.scope().allow_file("/a/one.fig"));
    EXPECT_EQ(w.stored(), (std::vector<std::string>{"/a/one.fig", "/a/two.fig"}));
    EXPECT_EQ(w.grants().entries(), w.stored());
    // Private paths: owner only.
    struct stat st;
    ASSERT_EQ(::stat(w.file().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileGrants, KeepsTheNewest2000) {
    Wired w;
    w.start();
    // The bound is inclusive, so 2001 grants are made and the oldest, /g/0, falls off the end.
    for (int i = 0; i <= 2000; ++i)
        ASSERT_TRUE(w.scope().allow_file("/g/" + std::to_string(i)));
    auto stored = w.stored();
    ASSERT_EQ(stored.size(), 2000u);
    EXPECT_EQ(stored.front(), "/g/2000");
    EXPECT_EQ(stored.back(), "/g/1");
}

TEST(FileGrants, RecursiveMarkerRoundTrips) {
    Wired w;
    fs::create_directories(w.root / "deep/x/y");
    fs::create_directories(w.root / "flat/x/y");
    w.start();
    ASSERT_TRUE(w.scope().allow_directory(w.root / "deep", Recursive::yes));
    ASSERT_TRUE(w.scope().allow_directory(w.root / "flat", Recursive::no));
    const std::string text = read_file(w.file());
    EXPECT_EQ(text, "[\"" + (w.root / "flat").string() + "\",\"" + (w.root / "deep").string() +
                        "\\u0000recursive\"]");

    // Has its own empty scope and list, and takes over the first one's paths so that it reads the
    // same file.
    Wired next;
    next.paths = w.paths;
    next.start();
    EXPECT_TRUE(next.scope().is_allowed(w.root / "deep/x/y/z.fig"));
    // A grant that is not recursive covers the folder's direct children, so flat/x is in and
    // flat/x/y is out.
    EXPECT_TRUE(next.scope().is_allowed(w.root / "flat/x"));
    EXPECT_FALSE(next.scope().is_allowed(w.root / "flat/x/y"));
    EXPECT_EQ(next.grants().entries(),
              (std::vector<std::string>{(w.root / "flat").string(), recursive(w.root / "deep")}));
    // The restore itself writes nothing back.
    EXPECT_EQ(read_file(w.file()), text);
}

TEST(FileGrants, PartialSavesAndForbiddenPathsAreNotRecorded) {
    Wired w;
    w.start();
    ASSERT_TRUE(w.scope().allow_file("/a/doc.fig.0a1b2c3d.saving"));
    ASSERT_TRUE(w.scope().forbid_file("/a/secret"));
    EXPECT_TRUE(w.scope().is_allowed("/a/doc.fig.0a1b2c3d.saving"));
    // Neither the start, the partial save nor the forbidden path causes a write, so the file has
    // not even been created.
    EXPECT_FALSE(fs::exists(w.file()));
    EXPECT_TRUE(w.grants().entries().empty());
}

TEST(FileGrants, UnusableFilesRestoreNothing) {
    // Empty or blank text, wrong shapes, text after the array, an unclosed array, a byte that is
    // not UTF-8 and a leading byte order mark. In ["/a",1] one wrong element discards the whole
    // list: /a is not rescued from it.
    const std::string cases[] = {
        "[]",         "",        "  \n\t", "{}",         "{\"a\":\"b\"}",       "[\"/a\"] x",
        "[\"/a\",1]", "[\"/a\"", "\"/a\"", "[\"\xff\"]", "\xef\xbb\xbf[\"/a\"]"};
    for (const auto& text : cases) {
        Wired w;
        write_text(w.file(), text);
        w.start();
        EXPECT_TRUE(w.grants().entries().empty()) << text;
        EXPECT_FALSE(w.scope().is_allowed("/a")) << text;
        // The next grant replaces the unusable file with a good one.
        ASSERT_TRUE(w.scope().allow_file("/b"));
        EXPECT_EQ(read_file(w.file()), R"(["/b"])") << text;
    }
}

TEST(FileGrants, RestoresWhitespaceAndDuplicatesAsTheyStand) {
    Wired w;
    std::string text = " [\n";
    // Names 0 to 1499 twice over, with carriage returns and line feeds between them. The restore
    // applies neither the limit of 2000 nor the rule against duplicates.
    for (int i = 0; i < 3000; ++i)
        text += std::string(i ? "," : "") + "\"/r/" + std::to_string(i % 1500) + "\"\r\n";
    write_text(w.file(), text + "]\t");
    w.start();
    ASSERT_EQ(w.grants().entries().size(), 3000u);
    EXPECT_TRUE(w.scope().is_allowed("/r/1499"));
    // The grant takes out both copies of /r/7 and puts one in front, leaving 2999 entries, which
    // are then cut to 2000. The cut falls in the second round, after /r/500, so the second /r/8
    // survives.
    ASSERT_TRUE(w.scope().allow_file("/r/7"));
    auto stored = w.stored();
    ASSERT_EQ(stored.size(), 2000u);
    EXPECT_EQ(stored[0], "/r/7");
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "/r/7"), 1);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "/r/8"), 2); // other duplicates stay
}

TEST(FileGrants, VanishedFolderComesBackAsAFileWithItsMarkerKept) {
    Wired w;
    const std::string gone = recursive(w.root / "gone");
    write_text(w.file(), nlohmann::json(std::vector<std::string>{gone}).dump());
    w.start();
    // The folder does not exist at the restore, so the entry admits just its own path and nothing
    // inside it, in spite of the marker.
    EXPECT_TRUE(w.scope().is_allowed(w.root / "gone"));
    EXPECT_FALSE(w.scope().is_allowed(w.root / "gone/inside"));
    ASSERT_TRUE(w.scope().allow_file("/new"));
    EXPECT_EQ(w.stored(), (std::vector<std::string>{"/new", gone}));
}

TEST(FileGrants, PathsThatAreNotUtf8AreStoredWithReplacementCharacters) {
    Wired w;
    // Called directly, without start() or a grant on the scope, so that the raw byte reaches the
    // record as given. The literal is split because c is a hex digit and would otherwise be read
    // as part of the \xff escape.
    persist_on_scope_change(w.grants(), w.scope(), w.file(),
                            {shell::ScopeChange::Kind::path_allowed, fs::path("/a/b\xff"
                                                                              "c")});
    EXPECT_EQ(w.stored(), (std::vector<std::string>{"/a/b\uFFFDc"}));
}

TEST(FileGrants, FailedWriteLogsOneLinePerGrantAndKeepsTheOldFile) {
    Wired w;
    write_text(w.file(), R"(["/old"])");
    // A non-empty folder where the temporary goes cannot be removed or opened as a file.
    fs::create_directories(w.file().string() + ".partial/blocker");
    w.start();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(w.scope().allow_file("/one"));
    ASSERT_TRUE(w.scope().allow_file("/two"));
    const std::string err = testing::internal::GetCapturedStderr();
    // The system's own text only, once per grant.
    EXPECT_EQ(err, "[grants] could not keep the file grants: Is a directory\n"
                   "[grants] could not keep the file grants: Is a directory\n");
    // The new list goes to the .partial name first, so a failure there leaves the old file whole.
    // The list in memory moves on regardless and holds both grants.
    EXPECT_EQ(read_file(w.file()), R"(["/old"])");
    EXPECT_EQ(w.grants().entries(), (std::vector<std::string>{"/two", "/one", "/old"}));
}

TEST(FileGrants, ALinkAtTheFileIsReplacedNotFollowed) {
    Wired w;
    fs::create_directories(w.paths.data_dir);
    write_text(w.root / "elsewhere", "keep");
    fs::create_symlink(w.root / "elsewhere", w.file());
    w.start();
    EXPECT_TRUE(w.grants().entries().empty()); // a link is not read
    ASSERT_TRUE(w.scope().allow_file("/one"));
    // The write puts a regular file in the link's place, and the file it pointed to keeps its
    // content.
    EXPECT_FALSE(fs::is_symlink(w.file()));
    EXPECT_EQ(read_file(w.root / "elsewhere"), "keep");
}

// A grant given through a link is kept in both its forms, the written one first; the next start
// admits exactly those, so a link later placed at a granted name leads nowhere new.
TEST(FileGrants, AGrantThroughALinkIsKeptInBothFormsAndComesBackAsKept) {
    Wired w;
    fs::create_directories(w.root / "real/g/sub");
    fs::create_directories(w.root / "outside");
    write_text(w.root / "real/doc.fig", "doc");
    fs::create_symlink(w.root / "real", w.root / "linked");
    w.start();
    ASSERT_TRUE(w.scope().allow_directory(w.root / "linked/g", Recursive::yes));
    ASSERT_TRUE(w.scope().allow_file(w.root / "linked/doc.fig"));
    // The written form differs from the resolved one here because of its `..`, not because of a
    // link. It is kept in both forms as well, so three grants give six entries.
    ASSERT_TRUE(w.scope().allow_file(w.root / "real/g/../later.fig"));
    EXPECT_EQ(w.stored(), (std::vector<std::string>{
                              (w.root / "real/g/../later.fig").string(), (w.root / "real/later.fig").string(),
                              (w.root / "linked/doc.fig").string(), (w.root / "real/doc.fig").string(),
                              recursive(w.root / "linked/g"), recursive(w.root / "real/g")}));

    // Before the next start, `linked` leads elsewhere and a link sits at the granted file's name.
    fs::remove(w.root / "linked");
    // The kept entry linked/g would now resolve to outside/g. The file written next makes that a
    // real folder, so the refusals below are not due to a missing target.
    fs::create_symlink(w.root / "outside", w.root / "linked");
    write_text(w.root / "outside/g/x.fig", "x");
    fs::remove(w.root / "real/doc.fig");
    fs::create_symlink(w.root / "outside", w.root / "real/doc.fig");
    Wired next;
    next.paths = w.paths;
    next.start();
    // The resolved forms still lead to themselves, so the grants under real/ survive the change of
    // `linked`.
    EXPECT_TRUE(next.scope().is_allowed(w.root / "real/g/sub/y.fig"));
    EXPECT_TRUE(next.scope().is_allowed(w.root / "real/later.fig"));
    EXPECT_FALSE(next.scope().is_allowed(w.root / "linked/g/x.fig"));
    EXPECT_FALSE(next.scope().is_allowed(w.root / "outside/g/x.fig"));
    // The name was granted as a file but is now a link to a folder, so neither the name nor its
    // target is admitted.
    EXPECT_FALSE(next.scope().is_allowed(w.root / "real/doc.fig"));
    EXPECT_FALSE(next.scope().is_allowed(w.root / "outside"));
    EXPECT_FALSE(next.scope().is_allowed(w.root / "outside/g"));
}

// The second form kept is the one the scope admitted, never one looked up afresh: a link put at
// the name between the scope's check and the record adds nothing.
TEST(FileGrants, TheResolvedFormKeptIsTheOneTheScopeAdmitted) {
    Wired w;
    fs::create_directories(w.root / "outside");
    fs::create_symlink(w.root / "outside", w.root / "placed-late");
    using shell::ScopeChange;
    // This change carries no resolved path, so one entry is kept although the name is a link on
    // disk.
    persist_on_scope_change(w.grants(), w.scope(), w.file(),
                            {ScopeChange::Kind::path_allowed, w.root / "placed-late"});
    EXPECT_EQ(w.stored(), (std::vector<std::string>{(w.root / "placed-late").string()}));
    // Here the change names both forms; they go in front of the earlier entry, the written one
    // first.
    persist_on_scope_change(w.grants(), w.scope(), w.file(),
                            {ScopeChange::Kind::path_allowed, fs::path("/x/link"), fs::path("/y/target")});
    EXPECT_EQ(w.stored(),
              (std::vector<std::string>{"/x/link", "/y/target", (w.root / "placed-late").string()}));
}

TEST(FileGrants, NoDataFolderKeepsTheListInMemoryOnly) {
    Wired w;
    // With an empty data folder file() would be a bare relative name, so the test asks the list
    // and not the disk.
    w.paths.data_dir.clear();
    w.start();
    ASSERT_TRUE(w.scope().allow_file("/one"));
    EXPECT_EQ(w.grants().entries(), (std::vector<std::string>{"/one"}));
}

TEST(RequireGrantedPath, AsksTheScope) {
    FileScope scope;
    ASSERT_TRUE(scope.allow_directory("/granted", Recursive::no));
    EXPECT_TRUE(require_granted_path(scope, "/granted/doc.fig"));
    EXPECT_EQ(require_granted_path(scope, "/other/doc.fig").error().message,
              "forbidden path: /other/doc.fig");
    // A relative path is refused and quoted as it was given.
    EXPECT_EQ(require_granted_path(scope, "doc.fig").error().message, "forbidden path: doc.fig");
}

TEST(DiscoveryFiles, AdmittedOnlyWithoutHostProcessesAndNeverRecorded) {
    // The optional tells a variable that was unset from one that was empty, so the end of the test
    // can put back either state.
    struct Env {
        const char* name;
        std::optional<std::string> saved;
    } env[] = {{"HOME", {}}, {"XDG_DATA_HOME", {}}, {"XDG_RUNTIME_DIR", {}}};
    // The value is copied into a string because the setenv calls below may invalidate the pointer
    // from getenv.
    for (auto& e : env)
        if (const char* v = std::getenv(e.name))
            e.saved = v;
    ::setenv("HOME", "/home/u", 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_RUNTIME_DIR", "relative/run", 1); // not absolute: not used

    const auto files = vantle::app::discovery_files();
    EXPECT_EQ(std::set<fs::path>(files.begin(), files.end()),
              (std::set<fs::path>{"/home/u/Library/Application Support/com.meadowfern.glassriver/mcp.json",
                                  "/home/u/.local/share/com.meadowfern.glassriver/mcp.json",
                                  "/home/u/.korvelan/mcp.json",
                                  "/home/u/Library/Application Support/Korvelan/mcp.json",
                                  "/home/u/.local/share/Korvelan/mcp.json"}));

    ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    // With both variables absolute the list grows from five paths to eight. The data folder
    // replaces ~/.local/share, and the two indices also fix the order.
    const auto with_runtime = vantle::app::discovery_files();
    EXPECT_EQ(with_runtime.size(), 8u);
    EXPECT_EQ(with_runtime[1], "/xdg/data/com.meadowfern.glassriver/mcp.json");
    EXPECT_EQ(with_runtime[2], "/run/user/7/korvelan/mcp.json");

    Wired on, off;
    vantle::app::admit_discovery_files(on.scope(), true);
    EXPECT_FALSE(on.scope().is_allowed("/home/u/.korvelan/mcp.json"));
    // Admitted before start(), as a grant made after it would be recorded; hence no grants file at
    // the end. The second argument tells whether host processes are on, and with them on nothing
    // is admitted.
    vantle::app::admit_discovery_files(off.scope(), false);
    off.start();
    EXPECT_TRUE(off.scope().is_allowed("/home/u/.korvelan/mcp.json"));
    EXPECT_FALSE(off.scope().is_allowed("/home/u/.korvelan/other.json"));
    EXPECT_FALSE(fs::exists(off.file()));

    // The environment belongs to the whole test process, so it is put back for later tests. The
    // checks above are EXPECTs, which do not return early and so cannot skip this loop.
    for (auto& e : env) {
        if (e.saved)
            ::setenv(e.name, e.saved->c_str(), 1);
        else
            ::unsetenv(e.name);
    }
}
