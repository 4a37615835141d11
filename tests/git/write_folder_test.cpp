// git_write_folder on real repositories: what it writes, keeps and removes, how it treats links,
// pipes and misplaced files and folders, the snapshot it leaves, and silence of the watcher.
#include "base/crypto.hpp"
#include "git/support/rw_fixture.hpp"
#include "git/write_folder.hpp"
#include "support/interrupted_calls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

using namespace git_test;
using namespace std::chrono_literals;

namespace {

Json text(const std::string& path, const std::string& content) {
    return Json{{"path", path}, {"text", content}};
}

// Every entry below `dir`, "/" after folders and "@" after links, sorted.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), dir).string();
        if (it->is_symlink())
            name += "@";
        else if (it->is_directory())
            name += "/";
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

using Names = std::vector<std::string>;

} // namespace

TEST(GitWriteFolder, WritesRemovesAndKeepsHiddenEntries) {
    RwRepo r;
    write_tree(r.dir, {{"z.json", "z"},
                       {"a/b.json", "b"},
                       {"keep.json", "same"},
                       {".hidden", "h"},
                       {"sub/.kept", "k"},
                       {"sub/gone", "g"},
                       {"old.json.saving", "leftover"},
                       {"empty/deeper/x", "x"}});

    auto reply = r.write(Json::array({text("new/p.json", "p"), text("keep.json", "same"),
                                      Json{{"path", "bytes"}, {"base64", "AP8="}}, text("e", "")}));
    ASSERT_TRUE(reply.ok) << reply.error;
    // removed in byte order, without the ".saving" leftover; written in the list's order.
    EXPECT_EQ(reply.body,
              "{\"written\":[\"new/p.json\",\"bytes\",\"e\"],"
              "\"removed\":[\"a/b.json\",\"empty/deeper/x\",\"sub/gone\",\"z.json\"],\"unchanged\":1}");
    EXPECT_EQ(tree(r.dir),
              (Names{".hidden", "bytes", "e", "keep.json", "new/", "new/p.json", "sub/", "sub/.kept"}));
    EXPECT_EQ(read_file(r.dir + "/bytes"), std::string("\0\xff", 2));
    EXPECT_EQ(read_file(r.dir + "/e"), "");

    // The snapshot is the listed files with the times read back.
    auto snapshot = r.snapshot();
    ASSERT_EQ(snapshot.size(), 4u);
    EXPECT_EQ(snapshot["bytes"].digest, base::crypto::sha256(std::string("\0\xff", 2)));
    ASSERT_TRUE(snapshot["new/p.json"].modified);
    EXPECT_EQ(snapshot["new/p.json"].modified->nanoseconds, mtime(r.dir + "/new/p.json").tv_nsec);

    // An empty list leaves only hidden entries; the design folder itself stays.
    reply = r.write(Json::array());
    EXPECT_EQ(reply.body,
              "{\"written\":[],\"removed\":[\"bytes\",\"e\",\"keep.json\",\"new/p.json\"],\"unchanged\":0}");
    EXPECT_EQ(tree(r.dir), (Names{".hidden", "sub/", "sub/.kept"}));
    EXPECT_TRUE(r.snapshot().empty());
}

TEST(GitWriteFolder, RecordsAsObjectsAndAsElementArrays) {
    RwRepo r;
    auto reply = r.write(Json::parse(R"([["a.json", null, "eA=="], ["b.json", "text"], ["c.json", ""],
        {"path": "d.json", "base64": "AAE=", "text": null, "note": "ignored"}, {"path": "e.json", "text": "e"}])"));
    EXPECT_EQ(reply.body,
              "{\"written\":[\"a.json\",\"b.json\",\"c.json\",\"d.json\",\"e.json\"],\"removed\":[],"
              "\"unchanged\":0}")
        << reply.error;
    EXPECT_EQ(read_file(r.dir + "/a.json"), "x");
    EXPECT_EQ(read_file(r.dir + "/b.json"), "text");
    EXPECT_EQ(read_file(r.dir + "/c.json"), "");
    EXPECT_EQ(read_file(r.dir + "/d.json"), std::string("\0\1", 2));
    EXPECT_EQ(read_file(r.dir + "/e.json"), "e");
    // Plain records first, then one in another shape: every record is read as it was sent.
    reply = r.write(Json::parse(R"([{"path": "d.json", "text": "d2", "base64": null}, {"path": "e.json",
        "base64": "ZTI="}, ["f.json", "f"]])"));
    EXPECT_EQ(reply.body,
              "{\"written\":[\"d.json\",\"e.json\",\"f.json\"],\"removed\":[\"a.json\",\"b.json\","
              "\"c.json\"],\"unchanged\":0}")
        << reply.error;
    EXPECT_EQ(read_file(r.dir + "/d.json"), "d2");
    EXPECT_EQ(read_file(r.dir + "/e.json"), "e2");
    EXPECT_EQ(read_file(r.dir + "/f.json"), "f");
    EXPECT_EQ(r.write(Json::parse(R"([["a.json"]])")).error, "\"a.json\" needs either text or bytes.");
    EXPECT_EQ(r.write(Json::parse(R"([["a.json", "x", "eA=="]])")).error,
              "\"a.json\" needs either text or bytes.");
}

TEST(GitWriteFolder, WritingWhatWasReadTouchesNothing) {
    RwRepo r;
    write_tree(r.dir, {{"B", "1"}, {"a.b", "2"}, {"a/b", "3"}});
    write_file(r.dir + "/bad\xff"
                       "name",
               "4");
    write_file(r.dir + "/odd\xfe"
                       "folder/inner",
               "5");
    ASSERT_EQ(::chmod((r.dir + "/B").c_str(), 0755), 0);
    auto before = mtime(r.dir + "/a/b");
    auto list = r.read();
    ASSERT_TRUE(list.ok) << list.error;
    std::this_thread::sleep_for(20ms);

    EXPECT_EQ(r.write(list.value).body, "{\"written\":[],\"removed\":[],\"unchanged\":5}");
    EXPECT_TRUE(same_time(mtime(r.dir + "/a/b"), before));
    EXPECT_EQ(fs::status(r.dir + "/B").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // Without a snapshot to vouch for them the files are compared byte for byte.
    GitDriver fresh;
    fresh.grant_tree(r.repo);
    EXPECT_EQ(fresh.call("git_write_folder", Json{{"dir", r.dir}, {"files", list.value}}).body,
              "{\"written\":[],\"removed\":[],\"unchanged\":5}");
    EXPECT_TRUE(same_time(mtime(r.dir + "/a/b"), before));

    // Names that are not UTF-8, of a file or of a folder, are rewritten in place, never doubled.
    Json changed = list.value;
    ASSERT_EQ(changed[4]["path"], "odd\xEF\xBF\xBD"
                                  "folder/inner");
    changed[3]["base64"] = "NQ==";
    changed[4]["base64"] = "Ng==";
    EXPECT_EQ(r.write(changed).body, "{\"written\":[\"bad\xEF\xBF\xBDname\",\"odd\xEF\xBF\xBD"
                                     "folder/inner\"],\"removed\":[],\"unchanged\":3}");
    EXPECT_EQ(read_file(r.dir + "/bad\xff"
                                "name"),
              "5");
    EXPECT_EQ(read_file(r.dir + "/odd\xfe"
                                "folder/inner"),
              "6");
    EXPECT_EQ(tree(r.dir).size(), 7u); // B, a.b, a/, a/b and the three odd names

    // A rewritten file gets a new file's permission bits.
    changed[0]["base64"] = "OQ==";
    EXPECT_EQ(r.write(changed).body, "{\"written\":[\"B\"],\"removed\":[],\"unchanged\":4}");
    EXPECT_EQ(fs::status(r.dir + "/B").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(GitWriteFolder, FilesAndFoldersInTheWayAreReplaced) {
    RwRepo r;
    write_file(r.dir + "/a", "a file where a folder is needed");
    write_file(r.dir + "/x/inner/deep", "a folder where a file is needed");
    ASSERT_EQ(::mkfifo((r.dir + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((r.dir + "/emptypipe").c_str(), 0644), 0);
    write_file(r.tmp / "outside.json", "outside");
    fs::create_symlink(r.tmp / "outside.json", r.dir + "/link.json");
    fs::create_symlink(r.tmp / "outside.json", r.dir + "/unlisted-link");

    auto reply = r.write(Json::array({text("a/b", "b"), text("x", "x"), text("pipe", "p"),
                                      text("emptypipe", ""), text("link.json", "mine")}));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "{\"written\":[\"a/b\",\"x\",\"pipe\",\"emptypipe\",\"link.json\"],"
                          "\"removed\":[\"unlisted-link\"],\"unchanged\":0}");
    EXPECT_EQ(tree(r.dir), (Names{"a/", "a/b", "emptypipe", "link.json", "pipe", "x"}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.dir + "/link.json")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.dir + "/pipe")));
    EXPECT_EQ(read_file(r.dir + "/link.json"), "mine");
    EXPECT_EQ(read_file(r.tmp / "outside.json"), "outside");
}

TEST(GitWriteFolder, ThingsPutInTheWayAfterAWriteAreReplacedByTheNextOne) {
    RwRepo r;
    ASSERT_TRUE(r.write(Json::array({text("x", "1"), text("pipe", "1"), text("link.json", "1")})).ok);
    // The snapshot now knows these files; what stands there now is none of them.
    fs::remove(r.dir + "/x");
    write_file(r.dir + "/x/inner/deep", "a folder where a file is needed");
    fs::remove(r.dir + "/pipe");
    ASSERT_EQ(::mkfifo((r.dir + "/pipe").c_str(), 0644), 0);
    fs::remove(r.dir + "/link.json");
    write_file(r.tmp / "outside.json", "outside");
    fs::create_symlink(r.tmp / "outside.json", r.dir + "/link.json");

    auto reply = r.write(Json::array({text("x", "2"), text("pipe", "2"), text("link.json", "2")}));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "{\"written\":[\"x\",\"pipe\",\"link.json\"],\"removed\":[],\"unchanged\":0}");
    EXPECT_EQ(tree(r.dir), (Names{"link.json", "pipe", "x"}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.dir + "/link.json")));
    EXPECT_EQ(read_file(r.dir + "/x"), "2");
    EXPECT_EQ(read_file(r.dir + "/link.json"), "2");
    EXPECT_EQ(read_file(r.tmp / "outside.json"), "outside");
}

TEST(GitWriteFolder, PlantedTemporaryLinkNeverRedirectsTheWrite) {
    RwRepo r;
    write_file(r.tmp / "victim", "untouched");
    fs::create_directories(r.dir);
    fs::create_symlink(r.tmp / "victim", r.dir + "/p.json.saving");
    auto reply = r.write(Json::array({text("p.json", "new")}));
    EXPECT_EQ(reply.body, "{\"written\":[\"p.json\"],\"removed\":[],\"unchanged\":0}") << reply.error;
    EXPECT_EQ(read_file(r.tmp / "victim"), "untouched");
    EXPECT_EQ(read_file(r.dir + "/p.json"), "new");
    EXPECT_EQ(tree(r.dir), (Names{"p.json"}));
}

TEST(GitWriteFolder, ALinkedParentFailsPartWayAndTheSnapshotIsRebuilt) {
    RwRepo r;
    write_file(r.dir + "/unlisted", "u");
    write_file(r.dir + "/first", "old");
    write_file(r.tmp / "elsewhere/f", "e");
    fs::create_symlink(r.tmp / "elsewhere", r.dir + "/via");
    ASSERT_TRUE(r.read().ok);

    auto reply = r.write(Json::array({text("first", "new"), text("via/f", "x"), text("after", "a")}));
    EXPECT_EQ(reply.error, "\"" + r.dir + "/via\" is a link, which Vantle does not follow in a git folder.");
    EXPECT_EQ(read_file(r.dir + "/first"), "new");
    EXPECT_FALSE(fs::exists(r.dir + "/after"));
    EXPECT_TRUE(fs::exists(r.dir + "/unlisted"));
    EXPECT_EQ(read_file(r.tmp / "elsewhere/f"), "e");
    // Rebuilt from the disk: the written file's new digest, the untouched one's.
    auto snapshot = r.snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot["first"].digest, base::crypto::sha256("new"));
    EXPECT_EQ(snapshot["unlisted"].digest, base::crypto::sha256("u"));

    // A refused list changes nothing on disk and rebuilds the snapshot too.
    write_file(r.dir + "/outside-change", "o");
    EXPECT_EQ(r.write(Json::array({text("a", "1"), text("a", "2")})).error,
              "\"a\" is listed twice, or as both a file and a folder.");
    EXPECT_FALSE(fs::exists(r.dir + "/a"));
    EXPECT_EQ(r.snapshot().size(), 3u);

    write_file(r.repo + "/file.vantle", "a file where the design folder should be");
    auto on_file =
        r.driver.call("git_write_folder", Json{{"dir", r.repo + "/file.vantle"}, {"files", Json::array()}});
    EXPECT_TRUE(on_file.error.starts_with("Could not read or write the folder: ")) << on_file.str();

    fs::create_directories(r.repo + "/real.vantle");
    fs::create_symlink(r.repo + "/real.vantle", r.repo + "/linked.vantle");
    EXPECT_EQ(
        r.driver.call("git_write_folder", Json{{"dir", r.repo + "/linked.vantle"}, {"files", Json::array()}})
            .error,
        "\"" + r.repo + "/linked.vantle\" is a link, which Vantle does not follow in a git folder.");
}

TEST(GitWriteFolder, MissingFolderIsCreatedAndDeepPathsAreWritten) {
    RwRepo r;
    std::string dir = r.repo + "/new/parents/n.vantle";
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += "d/";
    auto reply = r.driver.call("git_write_folder",
                               Json{{"dir", dir}, {"files", Json::array({text(seventeen + "f", "deep")})}});
    EXPECT_EQ(reply.body, "{\"written\":[\"" + seventeen + "f\"],\"removed\":[],\"unchanged\":0}")
        << reply.error;
    EXPECT_EQ(read_file(dir + "/" + seventeen + "f"), "deep");
    // Written, but too deep for a reading.
    EXPECT_EQ(r.driver.call("git_read_folder", Json{{"dir", dir}}).error,
              "\"" + seventeen.substr(0, seventeen.size() - 1) + "\" is not a file path inside the folder.");
}

TEST(GitWriteFolder, ArgumentsAreDecodedInOrderBeforeTheWindowRule) {
    RwRepo r;
    struct Case {
        Json args;
        std::string label;
        std::string expected;
    } cases[] = {
        {Json{{"files", Json::array()}}, "permission",
         "invalid args `dir` for command `git_write_folder`: command git_write_folder missing required key "
         "dir"},
        {Json{{"dir", r.dir}}, "permission",
         "invalid args `files` for command `git_write_folder`: command git_write_folder missing required key "
         "files"},
        {Json{{"dir", r.dir}, {"files", Json::object()}}, "main",
         "invalid args `files` for command `git_write_folder`: invalid type: map, expected a sequence"},
        {Json{{"dir", r.dir}, {"files", Json::array({Json::array()})}}, "permission",
         "invalid args `files` for command `git_write_folder`: invalid length 0, expected struct GitFileIn "
         "with 3 "
         "elements"},
        {Json{{"dir", r.dir}, {"files", Json::array({Json{{"text", "x"}}})}}, "main",
         "invalid args `files` for command `git_write_folder`: missing field `path`"},
        {Json{{"dir", r.dir}, {"files", Json::array({text("ok", "x"), Json{{"path", "p"}, {"text", 5}}})}},
         "main",
         "invalid args `files` for command `git_write_folder`: invalid type: integer `5`, expected a string"},
        {Json{{"dir", r.dir}, {"files", Json::array({Json::array({"a", nullptr, nullptr, nullptr})})}},
         "main",
         "invalid args `files` for command `git_write_folder`: invalid length 4, expected fewer elements in "
         "array"},
        {Json{{"dir", r.dir}, {"files", Json::array({text("/abs", "x")})}}, "permission",
         "Only the editor reaches git folders."},
        // Every argument is decoded before the folder's path is checked.
        {Json{{"dir", "designs/a.vantle"}, {"files", Json::object()}}, "main",
         "invalid args `files` for command `git_write_folder`: invalid type: map, expected a sequence"},
        // The folder checks win over the records' values.
        {Json{{"dir", r.tmp / "no-repo.vantle"}, {"files", Json::array({text("/abs", "x")})}}, "main",
         "Vantle was not given this folder: " + r.tmp / "no-repo.vantle"},
        {Json{{"dir", r.dir}, {"files", Json::array({text("/abs", "x")})}}, "main",
         "\"/abs\" is not a file path inside the folder."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.driver.call("git_write_folder", c.args, c.label).error, c.expected) << c.args.dump();
    EXPECT_FALSE(fs::exists(r.dir + "/abs"));
}

TEST(GitWriteFolder, OwnReadsAndWritesRaiseNoFolderChangedEvent) {
    RwRepo r;
    write_file(r.dir + "/page.json", "1");
    ASSERT_EQ(r.driver.call("git_watch", Json{{"dir", r.dir}}).body, "null");
    auto settle = [&] {
        std::this_thread::sleep_for(1500ms);
        auto events = r.driver.events().events();
        r.driver.events().clear();
        return events.size();
    };

    EXPECT_TRUE(r.write(Json::array({text("page.json", "2"), text("sub/new.json", "n")})).ok);
    EXPECT_EQ(settle(), 0u);
    EXPECT_TRUE(r.write(Json::array({text("page.json", "3")})).ok); // a rewrite and a removal
    EXPECT_EQ(settle(), 0u);
    EXPECT_TRUE(r.read().ok);
    EXPECT_EQ(settle(), 0u);

    write_file(r.dir + "/page.json", "by someone else");
    EXPECT_EQ(settle(), 1u);
    EXPECT_EQ(r.driver.call("git_unwatch", Json{{"dir", r.dir}}).body, "null");
}

// Many changed files are written in batches: the failure of a late record still leaves every
// record before it written, the ones after it untouched, and nothing unlisted removed.
TEST(GitWriteFolder, ABatchedWriteFailingLateKeepsEveryEarlierRecord) {
    RwRepo r;
    write_file(r.dir + "/unlisted", "u");
    write_file(r.tmp / "elsewhere/f", "e");
    fs::create_symlink(r.tmp / "elsewhere", r.dir + "/via");
    Json files = Json::array();
    for (int i = 0; i < 600; ++i)
        files.push_back(text("pages/f" + std::to_string(i) + ".json", "content " + std::to_string(i)));
    files.push_back(text("via/f", "x"));
    files.push_back(text("later.json", "l"));
    auto reply = r.write(files);
    EXPECT_EQ(reply.error, "\"" + r.dir + "/via\" is a link, which Vantle does not follow in a git folder.");
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(read_file(r.dir + "/pages/f" + std::to_string(i) + ".json"),
                  "content " + std::to_string(i));
    EXPECT_FALSE(fs::exists(r.dir + "/later.json"));
    EXPECT_TRUE(fs::exists(r.dir + "/unlisted"));
    EXPECT_EQ(read_file(r.tmp / "elsewhere/f"), "e");
    for (const auto& entry : fs::recursive_directory_iterator(r.dir))
        EXPECT_FALSE(entry.path().string().ends_with(".saving")) << entry.path();

    files.erase(files.end() - 2);
    auto written = r.write(files);
    ASSERT_TRUE(written.ok) << written.str();
    EXPECT_EQ(written.value["written"], Json::array({"later.json"}));
    EXPECT_EQ(written.value["unchanged"], 600);
    EXPECT_EQ(written.value["removed"], Json::array({"unlisted", "via"}));
}

// A flush a signal interrupts is made again, as base's own replacements do: the write succeeds.
// The folder function is called on the interrupted thread itself (the command would run it on a
// worker), with one file, whose flush the calling thread makes.
TEST(GitWriteFolder, InterruptedFlushesAreRetried) {
    RwRepo r;
    write_file(r.dir + "/a.json", "old");
    vantle::git::folder::FolderSnapshot snapshot;
    base::Result<vantle::git::GitWriteResult> result = std::unexpected(base::Error{"not run"});
    auto run = test_support::run_with_interrupted_calls(SYS_fsync, 2, [&] {
        std::vector<vantle::git::GitFileIn> files = {{"a.json", "new", std::nullopt}};
        result = vantle::git::folder::write_folder(snapshot, r.dir, std::move(files),
                                                   vantle::git::folder::Flush::yes);
    });
    if (!run.filtered)
        GTEST_SKIP() << "the kernel refused a seccomp filter, so no call can be interrupted";
    EXPECT_EQ(run.interrupted, 2);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->written, (Names{"a.json"}));
    EXPECT_EQ(read_file(r.dir + "/a.json"), "new");
    EXPECT_EQ(tree(r.dir), (Names{"a.json"}));
}

// The snapshot vouches for a file's content, never for the folders on its way: a folder
// replaced by a link to an identical copy still fails the record.
TEST(GitWriteFolder, ASnapshotNeverVouchesThroughALinkedFolder) {
    // Content sent as Base64 whose digest matches is not decoded at first: it must still be
    // refused in its turn, as the same text is.
    Json records[] = {text("sub/a.json", "same"),
                      Json{{"path", "sub/a.json"}, {"base64", base::crypto::base64_encode("same")}}};
    for (const Json& record : records) {
        RwRepo r;
        write_file(r.dir + "/sub/a.json", "same");
        auto listed = r.read();
        ASSERT_TRUE(listed.ok);
        auto first = r.write(Json::array({record}));
        ASSERT_TRUE(first.ok) << first.str();
        EXPECT_EQ(first.value["unchanged"], 1);

        // The copy has the same bytes, size and modification time as the file the snapshot saw.
        struct timespec times[2] = {{0, UTIME_OMIT}, mtime(r.dir + "/sub/a.json")};
        write_file(r.tmp / "copy/a.json", "same");
        ASSERT_EQ(::utimensat(AT_FDCWD, (r.tmp / "copy/a.json").c_str(), times, 0), 0);
        fs::remove_all(r.dir + "/sub");
        fs::create_symlink(r.tmp / "copy", r.dir + "/sub");
        EXPECT_EQ(r.write(Json::array({record})).error,
                  "\"" + r.dir + "/sub\" is a link, which Vantle does not follow in a git folder.")
            << record;
        EXPECT_EQ(read_file(r.tmp / "copy/a.json"), "same");
    }
}

// Unchanged writes in a row may skip the removal pass only while nothing they would remove can
// be there: a file added since, in any folder, or a path no longer listed, is still removed.
TEST(GitWriteFolder, UnchangedWritesStillRemoveWhatAppearedOrWasDropped) {
    RwRepo r;
    Json files =
        Json::array({text("a.json", "a"), text("pages/one/b.json", "b"), text("pages/two/c.json", "c")});
    ASSERT_TRUE(r.write(files).ok);
    for (int round = 0; round < 3; ++round) {
        auto same = r.write(files);
        ASSERT_TRUE(same.ok) << same.str();
        EXPECT_EQ(same.body, R"({"written":[],"removed":[],"unchanged":3})");
    }
    write_file(r.dir + "/pages/one/stray.json", "s");
    write_file(r.dir + "/pages/two/.hidden", "h");
    EXPECT_EQ(r.write(files).body, R"({"written":[],"removed":["pages/one/stray.json"],"unchanged":3})");
    EXPECT_EQ(r.write(files).body, R"({"written":[],"removed":[],"unchanged":3})");
    fs::create_directories(r.dir + "/pages/new/deeper");
    write_file(r.dir + "/pages/new/deeper/x.json", "x");
    EXPECT_EQ(r.write(files).body, R"({"written":[],"removed":["pages/new/deeper/x.json"],"unchanged":3})");
    EXPECT_FALSE(fs::exists(r.dir + "/pages/new"));
    files.erase(1);
    EXPECT_EQ(r.write(files).body, R"({"written":[],"removed":["pages/one/b.json"],"unchanged":2})");
    EXPECT_TRUE(fs::exists(r.dir + "/pages/two/.hidden"));
}

// Once unchanged writes have recognised the files, a different content of the same size under
// the same modification time is still written, sent as text or as Base64, and then recognised.
TEST(GitWriteFolder, AChangeUnderAnUnchangedStampIsStillWritten) {
    RwRepo r;
    auto bytes = [](const std::string& path, const std::string& content) {
        return Json{{"path", path}, {"base64", base::crypto::base64_encode(content)}};
    };
    Json files = Json::array({text("a.json", "1111"), bytes("b.bin", std::string("\0\1\2\3", 4))});
    ASSERT_TRUE(r.write(files).ok);
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(r.write(files).body, R"({"written":[],"removed":[],"unchanged":2})") << round;
    auto a_time = mtime(r.dir + "/a.json");
    auto b_time = mtime(r.dir + "/b.bin");

    Json changed = Json::array({text("a.json", "2222"), bytes("b.bin", std::string("\0\1\2\4", 4))});
    EXPECT_EQ(r.write(changed).body, R"({"written":["a.json","b.bin"],"removed":[],"unchanged":0})");
    EXPECT_EQ(read_file(r.dir + "/a.json"), "2222");
    EXPECT_EQ(read_file(r.dir + "/b.bin"), std::string("\0\1\2\4", 4));

    // The old contents again, with the old times put back on the files: the stamps match what
    // the snapshot knew before, but the snapshot now holds the new contents.
    write_file(r.dir + "/a.json", "1111");
    write_file(r.dir + "/b.bin", std::string("\0\1\2\3", 4));
    struct timespec a_times[2] = {{0, UTIME_OMIT}, a_time}, b_times[2] = {{0, UTIME_OMIT}, b_time};
    ASSERT_EQ(::utimensat(AT_FDCWD, (r.dir + "/a.json").c_str(), a_times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (r.dir + "/b.bin").c_str(), b_times, 0), 0);
    EXPECT_EQ(r.write(changed).body, R"({"written":["a.json","b.bin"],"removed":[],"unchanged":0})");
    EXPECT_EQ(read_file(r.dir + "/a.json"), "2222");
    EXPECT_EQ(r.write(changed).body, R"({"written":[],"removed":[],"unchanged":2})");
}

TEST(GitWriteFolder, TheSameCharactersAsTextAndAsBase64AreTwoContents) {
    // "QUJD" as text is those four bytes; as Base64 it is "ABC". Each form, once the unchanged
    // writes have learnt it, must not vouch for the other.
    struct Case {
        const char* first;
        const char* then;
        std::string then_bytes;
    };
    for (const Case& c : {Case{"text", "base64", "ABC"}, Case{"base64", "text", "QUJD"}}) {
        RwRepo r;
        Json first = Json::array({Json{{"path", "a.bin"}, {c.first, "QUJD"}}});
        ASSERT_TRUE(r.write(first).ok) << c.first;
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(r.write(first).body, R"({"written":[],"removed":[],"unchanged":1})") << c.first;
        Json then = Json::array({Json{{"path", "a.bin"}, {c.then, "QUJD"}}});
        EXPECT_EQ(r.write(then).body, R"({"written":["a.bin"],"removed":[],"unchanged":0})") << c.first;
        EXPECT_EQ(read_file(r.dir + "/a.bin"), c.then_bytes) << c.first;
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(r.write(then).body, R"({"written":[],"removed":[],"unchanged":1})") << c.first;
        EXPECT_EQ(r.write(first).body, R"({"written":["a.bin"],"removed":[],"unchanged":0})") << c.first;
    }
}
