// The status found through the index's stat cache against the library's own comparison of HEAD's
// tree with the disk, on one table of real repositories: both must give the same answer, and
// the cache must be used exactly where it models everything that could change the answer.

#include "base/runtime.hpp"
#include "git/status.hpp"
#include "git/support/repo_fixture.hpp"

#include <openssl/evp.h>

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace git_test;
using vantle::git::StatusMethod;

namespace {

// Puts a repository into many different states and asks folder_status for the changed paths twice,
// once by StatCache and once by Library. The lists must be equal, and from_stat_cache must match
// what the state allows, so a needless fallback fails a test just as a wrong answer does. For the
// table, base_tree makes the common first commit and a row's arrange then alters disk, index or
// configuration. Two rows forge the index file byte by byte through write_index and the small
// encoders before it. The remaining tests cover folders without a commit, missing or empty ones,
// and the index left by git_commit.
void put_be32(std::string& out, uint32_t v) {
    // Shifts of 24, 16, 8 and 0 put the highest byte first, as the index format wants: 2 becomes
    // 00 00 00 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

// Gives the raw 20 bytes, not hex text, because that is the form in which the index stores its
// closing checksum.
std::string sha1(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string unhex(const std::string& hex) {
    std::string out;
    // Takes two digits at a time, so a 40 digit id gives 20 bytes. A single digit left at the end
    // is ignored, and text that isn't hex makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// An index of version 2 written by hand: one entry whose stat data are the file's own while its
// blob id is `blob` (another content), optionally an extension, then the checksum. The index
// file's time is set to `index_time`.
void write_index(const std::string& repo, const std::string& relative, const std::string& blob_hex,
                 const struct timespec& index_time, const std::string& extension = "") {
    struct stat st;
    // A failed assertion returns from this helper only. The table test notices it through
    // HasFatalFailure after arrange.
    ASSERT_EQ(::lstat((repo + "/" + relative).c_str(), &st), 0);
    // The header is the signature, the version and the number of entries, here 2 and 1.
    std::string data = "DIRC";
    put_be32(data, 2);
    put_be32(data, 1);
    std::string entry;
    // The order is fixed by the format: change time, modification time, device, inode, mode,
    // owner, group, size. Values wider than 32 bits are cut to their low half. The mode is a
    // constant for a plain, non-executable file, so the helper suits only such files.
    for (uint32_t v : {static_cast<uint32_t>(st.st_ctim.tv_sec), static_cast<uint32_t>(st.st_ctim.tv_nsec),
                       static_cast<uint32_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec),
                       static_cast<uint32_t>(st.st_dev), static_cast<uint32_t>(st.st_ino), 0100644u,
                       static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid),
                       static_cast<uint32_t>(st.st_size)})
        put_be32(entry, v);
    entry += unhex(blob_hex);
    // Two flag bytes, with the path length in the low 12 bits and the upper four left zero, which
    // means an ordinary entry outside any merge conflict. "designs/home.vantle/a.json" has 26
    // characters, giving 00 1a.
    entry += static_cast<char>((relative.size() >> 8) & 0x0f);
    entry += static_cast<char>(relative.size() & 0xff);
    entry += relative;
    // Rounds up to a multiple of 8 with at least one zero byte, which ends the path. The fixed
    // part takes 62 bytes, so a 26 character path makes 88, and (88 + 8) / 8 * 8 = 96 adds eight
    // zeros.
    size_t padded = (entry.size() + 8) / 8 * 8;
    entry.resize(padded, '\0');
    data += entry;
    // An extension is a four letter signature and a length, here zero. A signature starting with a
    // lower case letter tells readers that they must understand it or refuse the index.
    if (!extension.empty()) {
        data += extension;
        put_be32(data, 0);
    }
    // The checksum covers everything before it, so it has to be computed last.
    data += sha1(data);
    std::string path = repo + "/.git/index";
    // The temporary stream is closed at the end of this statement. The time has to be set after
    // that, since a later flush would replace it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    struct timespec times[2] = {index_time, index_time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Case {
    const char* name;
    bool from_cache; // whether the stat cache may answer
    // Runs after base_tree has committed, with the repository's root and the design folder inside
    // it.
    std::function<void(const std::string& repo, const std::string& dir)> arrange;
};

void base_tree(const std::string& repo, const std::string& dir) {
    write_tree(dir, {{"a.json", "alpha"},
                     {"b.json", "beta"},
                     {"pages/one.json", "1"},
                     {"pages/two.json", "2"},
                     {"pages/deep/three.json", "3"},
                     {"run.sh", "#!/bin/sh\n"}});
    // Set before the commit, so that HEAD records the script as executable and a row can clear the
    // bit.
    fs::permissions(dir + "/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a.json", dir + "/link");
    fs::create_symlink("b.json", dir + "/link2");
    // Lies outside the folder being asked about, so the index and HEAD's tree hold more than the
    // folder's own paths.
    write_file(repo + "/outside.json", "o");
    commit_all(repo);
}

void set_config(const std::string& repo, const std::string& key, const std::string& value) {
    git(repo, {"config", key, value});
}

// Built once, on the first call. The third field of a row is its change to the repository, the
// second whether the cached path must have answered.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"clean", true, [](auto&, auto&) {}},
        {"modified", true, [](auto&, auto& dir) { write_file(dir + "/a.json", "ALPHA"); }},
        {"modified same size", true, [](auto&, auto& dir) { write_file(dir + "/b.json", "BETA"); }},
        {"exec bit set", true,
         [](auto&, auto& dir) {
             fs::permissions(dir + "/a.json", fs::perms::owner_exec, fs::perm_options::add);
         }},
        {"exec bit cleared", true,
         [](auto&, auto& dir) {
             fs::permissions(dir + "/run.sh",
                             fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                             fs::perm_options::remove);
         }},
        {"deletions", true,
         [](auto&, auto& dir) {
             fs::remove(dir + "/a.json");
             fs::remove_all(dir + "/pages/deep");
         }},
        {"deleted link", true, [](auto&, auto& dir) { fs::remove(dir + "/link"); }},
        {"link to file", true,
         [](auto&, auto& dir) {
             fs::remove(dir + "/link");
             // The file holds exactly the link's target text, so both have the same blob id and
             // only the entry's type tells them apart.
             write_file(dir + "/link", "a.json");
         }},
        {"file to link", true,
         [](auto&, auto& dir) {
             fs::remove(dir + "/b.json");
             fs::create_symlink("a.json", dir + "/b.json");
         }},
        {"retargeted link", true,
         [](auto&, auto& dir) {
             fs::remove(dir + "/link");
             // The new target is as long as the old one, so the link's size does not give the
             // change away.
             fs::create_symlink("b.json", dir + "/link");
         }},
        {"file to folder", true,
         [](auto&, auto& dir) {
             fs::remove(dir + "/a.json");
             write_file(dir + "/a.json/inner.json", "x");
         }},
        {"folder to file", true,
         [](auto&, auto& dir) {
             fs::remove_all(dir + "/pages/deep");
             write_file(dir + "/pages/deep", "now a file");
         }},
        {"link to folder", true,
         [](auto&, auto& dir) {
             fs::remove(dir + "/link2");
             write_file(dir + "/link2/x.json", "x");
         }},
        {"new files and links", true,
         [](auto&, auto& dir) {
             write_file(dir + "/new.json", "n");
             write_file(dir + "/fresh/inside/n.json", "n");
             fs::create_symlink("a.json", dir + "/new-link");
             // The target doesn't exist, so a check that followed the link would find nothing
             // there.
             fs::create_symlink("/nowhere", dir + "/fresh/dangling");
         }},
        {"saving files and folders", true,
         [](auto&, auto& dir) {
             write_file(dir + "/a.json.saving", "s");
             write_file(dir + "/dir.saving/x.json", "s");
             write_file(dir + "/dir.saving/y.saving", "s");
         }},
        {"hidden entries", true,
         [](auto&, auto& dir) {
             write_file(dir + "/.hidden", "h");
             write_file(dir + "/.cache/in.json", "h");
             write_file(dir + "/pages/.tmp/x", "h");
         }},
        {"ignored files", true,
         [](auto& repo, auto& dir) {
             // The ignore file sits at the repository's root, above the folder, yet its patterns
             // apply inside it.
             write_file(repo + "/.gitignore", "*.log\nbuild/\n");
             write_file(dir + "/x.log", "l");
             write_file(dir + "/build/out.json", "b");
         }},
        {"fifo", true,
         [](auto&, auto& dir) {
             // One fifo is new and one takes the place of a tracked file. Opening a fifo for
             // reading normally waits for a writer, so a comparison that opened either could hang.
             ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
             fs::remove(dir + "/b.json");
             ASSERT_EQ(::mkfifo((dir + "/b.json").c_str(), 0644), 0);
         }},
        {"only staged", true,
         [](auto& repo, auto& dir) {
             write_file(dir + "/staged.json", "s");
             write_file(dir + "/a.json", "changed and staged");
             // Disk and index now agree while HEAD differs, so comparing the disk with the index
             // alone would miss these changes.
             git(repo, {"add", "-A"});
         }},
        {"deletion only in the index", true,
         [](auto& repo, auto&) {
             // The file stays on disk with HEAD's content; only its index entry is gone, so no
             // stat data are left for it.
             git(repo, {"rm", "-q", "--cached", "designs/home.vantle/a.json"});
         }},
        {"touched but unchanged", true,
         [](auto&, auto& dir) {
             // The access time is left alone and the modification time moves far ahead. The
             // content is still "alpha", so differing stat data must not be taken for a change by
             // themselves.
             struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 5}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/a.json").c_str(), later, 0), 0);
             write_file(dir + "/b.json", "beta");
         }},
        {"racy: index as old as the entry", true,
         [](auto& repo, auto& dir) {
             // The entry's stat data are the file's, its blob the committed "alpha"; the file
             // holds "ALPHA". Written in the instant of the entry, the index cannot vouch.
             std::string old_blob = git(repo, {"rev-parse", "HEAD:designs/home.vantle/a.json"});
             write_file(dir + "/a.json", "ALPHA");
             struct stat st;
             ASSERT_EQ(::lstat((dir + "/a.json").c_str(), &st), 0);
             // The index gets the very modification time of the entry. "ALPHA" and "alpha" have
             // the same length, so every stat field matches and only reading the content shows the
             // change.
             write_index(repo, "designs/home.vantle/a.json", old_blob, st.st_mtim);
         }},
        {"unknown required extension", false,
         [](auto& repo, auto& dir) {
             std::string old_blob = git(repo, {"rev-parse", "HEAD:designs/home.vantle/a.json"});
             write_file(dir + "/a.json", "ALPHA");
             // The index time lies far after the entry's, so its age raises no doubt here and the
             // extension is what rules the cache out.
             write_index(repo, "designs/home.vantle/a.json", old_blob, {4000000000, 0}, "abcd");
         }},
        {"index version 4", true,
         [](auto& repo, auto& dir) {
             // Version 4 shortens each path against the one before it, so reading it takes a
             // different decoding than version 2.
             git(repo, {"update-index", "--index-version", "4"});
             write_file(dir + "/b.json", "BETA");
         }},
        {"split index", false,
         [](auto& repo, auto& dir) {
             // A split index keeps entries in a second, shared file, so the main index file alone
             // doesn't list everything.
             git(repo, {"update-index", "--split-index"});
             write_file(dir + "/pages/one.json", "I");
         }},
        {"no index", true,
         [](auto& repo, auto& dir) {
             // With no index there are no stat data to rely on, yet the row still expects the
             // cached path to answer.
             fs::remove(repo + "/.git/index");
             write_file(dir + "/a.json", "ALPHA");
         }},
        {"stale index after a commit elsewhere", true,
         [](auto& repo, auto& dir) {
             write_file(dir + "/a.json", "second");
             git(repo, {"add", "-A"});
             // HEAD, index and disk hold three different contents. "second" and "third!" are both
             // six bytes long, so size can't separate the last two.
             write_file(dir + "/a.json", "third!");
         }},
        {"nested repository", false,
         [](auto&, auto& dir) {
             init_repo(dir + "/pages/nested");
             write_file(dir + "/pages/nested/n.json", "n");
         }},
        {"autocrlf true", false,
         [](auto& repo, auto& dir) {
             set_config(repo, "core.autocrlf", "true");
             // Line ending conversion changes the bytes before they are hashed, so a hash of the
             // raw file need not be the one git compares.
             write_file(dir + "/a.json", "al\r\nha");
         }},
        {"autocrlf input", false, [](auto& repo, auto&) { set_config(repo, "core.autocrlf", "input"); }},
        {"filemode false", false,
         [](auto& repo, auto& dir) {
             set_config(repo, "core.filemode", "false");
             // With this setting git disregards the executable bit, so the changed mode must not
             // be judged as in the earlier rows.
             fs::permissions(dir + "/a.json", fs::perms::owner_exec, fs::perm_options::add);
         }},
        {"symlinks false", false, [](auto& repo, auto&) { set_config(repo, "core.symlinks", "false"); }},
        {"ignorecase true", false, [](auto& repo, auto&) { set_config(repo, "core.ignorecase", "true"); }},
        {"attributes file in the folder", false,
         [](auto&, auto& dir) { write_file(dir + "/pages/.gitattributes", "*.json text\n"); }},
        {"attributes file above the folder", false,
         [](auto& repo, auto&) { write_file(repo + "/designs/.gitattributes", "*.json text\n"); }},
        {"attributes in the index only", false,
         [](auto& repo, auto&) {
             write_file(repo + "/.gitattributes", "*.json text\n");
             git(repo, {"add", ".gitattributes"});
             // The attributes now exist only as a staged entry, so looking for the file on disk
             // wouldn't find them.
             fs::remove(repo + "/.gitattributes");
         }},
        {"attributes in HEAD only", false,
         [](auto& repo, auto&) {
             write_file(repo + "/.gitattributes", "*.json text\n");
             commit_all(repo);
             // Removes the file from both index and disk, which leaves the committed tree as its
             // only place.
             git(repo, {"rm", "-q", ".gitattributes"});
         }},
        {"info attributes", false,
         [](auto& repo, auto&) { write_file(repo + "/.git/info/attributes", "*.json text\n"); }},
        {"attributes file setting", false,
         [](auto& repo, auto&) { set_config(repo, "core.attributesFile", repo + "/attrs"); }},
        {"submodule in HEAD", false,
         [](auto& repo, auto&) {
             // Mode 160000 marks a submodule entry. Its commit id is made up, which works because
             // git doesn't need that commit in this repository.
             git(repo, {"update-index", "--add", "--cacheinfo",
                        "160000,1111111111111111111111111111111111111111,designs/home.vantle/sub"});
             git(repo, {"commit", "-q", "-m", "sub"});
         }},
    };
    return table;
}

} // namespace

TEST(GitStatusCache, AgreesWithTheLibrary) {
    for (const Case& row : cases()) {
        SCOPED_TRACE(row.name);
        // Declared inside the loop, so each row starts from a new repository and no change carries
        // over.
        TempDir tmp;
        std::string repo = tmp / "repo", dir = repo + "/designs/home.vantle";
        init_repo(repo);
        base_tree(repo, dir);
        row.arrange(repo, dir);
        // A fatal assertion inside arrange leaves only the lambda. Without this check the row
        // would go on with a half-made state.
        if (HasFatalFailure())
            return;

        // Opened after arrange, so the settings and index written by the row are in place. Both
        // methods then use this one handle.
        auto opened = vantle::git::open_folder_repository(dir);
        ASSERT_TRUE(opened) << opened.error().message;
        auto fast =
            vantle::git::folder_status(*opened, StatusMethod::StatCache, base::runtime::Runtime::global());
        auto library =
            vantle::git::folder_status(*opened, StatusMethod::Library, base::runtime::Runtime::global());
        // The methods must succeed or fail together, which lets the code below test just one of
        // them.
        ASSERT_EQ(fast.has_value(), library.has_value());
        if (!fast) {
            // An index the library cannot read fails its comparison; the same failure comes back.
            EXPECT_EQ(fast.error().message, library.error().message);
            EXPECT_FALSE(row.from_cache);
            continue;
        }
        EXPECT_EQ(fast->changed, library->changed);
        // Also fails when the answers agree but came from the wrong method, such as a fallback in
        // a row the cache should handle.
        EXPECT_EQ(fast->from_stat_cache, row.from_cache);
        EXPECT_FALSE(library->from_stat_cache);
    }
}

TEST(GitStatusCache, UnbornMissingAndEmptyFolders) {
    TempDir tmp;
    std::string repo = tmp / "repo", dir = repo + "/designs/home.vantle";
    init_repo(repo);
    write_tree(dir, {{"a.json", "a"}, {"p/b.json", "b"}});
    fs::create_symlink("a.json", dir + "/l");
    // Compares with a written list as well as between the methods, so an error common to both
    // would show. Its fatal assertions leave only the lambda, and the later calls still run.
    auto check = [&](const std::string& folder, bool from_cache, const std::vector<std::string>& expected) {
        auto opened = vantle::git::open_folder_repository(folder);
        ASSERT_TRUE(opened) << opened.error().message;
        auto fast =
            vantle::git::folder_status(*opened, StatusMethod::StatCache, base::runtime::Runtime::global());
        auto library =
            vantle::git::folder_status(*opened, StatusMethod::Library, base::runtime::Runtime::global());
        ASSERT_TRUE(fast && library);
        EXPECT_EQ(fast->changed, library->changed);
        EXPECT_EQ(fast->changed, expected);
        EXPECT_EQ(fast->from_stat_cache, from_cache);
    };
    // The link l is not in this list although it is new. Once committed and then deleted, it is
    // listed below.
    check(dir, true, {"a.json", "p/b.json"}); // unborn HEAD
    commit_all(repo);
    check(dir, true, {});
    fs::remove_all(dir);
    check(dir, false, {"a.json", "l", "p/b.json"}); // missing: the library decides
    fs::create_directories(dir);
    // The paths are the same as for the missing folder; only the method that answers differs,
    // since an empty folder can be walked.
    check(dir, true, {"a.json", "l", "p/b.json"});
}

// The index that our own commit leaves is used as a cache and the answer stays the library's.
TEST(GitStatusCache, AfterOurOwnCommit) {
    TempDir tmp;
    std::string repo = tmp / "repo", dir = repo + "/designs/home.vantle";
    init_repo(repo);
    write_tree(dir, {{"a.json", "a"}, {"p/b.json", "b"}});
    commit_all(repo);
    GitDriver driver;
    // Granted before the commands below are called on a folder inside the repository.
    driver.grant_tree(repo);
    write_tree(dir, {{"a.json", "A2"}, {"p/c.json", "c"}});
    auto committed = driver.call("git_commit", Json{{"dir", dir}, {"message", "ours"}});
    ASSERT_TRUE(committed.ok) << committed.error;
    // The commit took in both the edited a.json and the new p/c.json, so nothing is left to
    // report.
    EXPECT_EQ(driver.call("git_status", Json{{"dir", dir}}).body, R"({"clean":true,"changed":[]})");
    // Replaces one byte by another right after the commit, so the size stays the same and can't
    // reveal the edit.
    write_file(dir + "/p/b.json", "B");
    auto opened = vantle::git::open_folder_repository(dir);
    ASSERT_TRUE(opened);
    auto fast =
        vantle::git::folder_status(*opened, StatusMethod::StatCache, base::runtime::Runtime::global());
    auto library =
        vantle::git::folder_status(*opened, StatusMethod::Library, base::runtime::Runtime::global());
    ASSERT_TRUE(fast && library);
    // Without this the agreement below would prove little, since a fallback to the library would
    // agree with itself.
    EXPECT_TRUE(fast->from_stat_cache);
    EXPECT_EQ(fast->changed, library->changed);
    EXPECT_EQ(fast->changed, std::vector<std::string>{"p/b.json"});
}
