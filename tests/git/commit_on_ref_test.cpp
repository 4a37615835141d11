/*
 * Calls git_commit_on_ref through the driver and then asks the git program, run on the same
 * repository, what really changed. The command builds a commit on a named branch from a list of
 * file records, so the tests look at two sides: the new tip's tree, modes and message, and the
 * HEAD, index and working files that must stay as they were. Refusals are compared by their full
 * text, and several are followed by a check that no reference or object was left behind. The last
 * two tests leave repositories aside and feed the file records straight to their JSON reader and
 * to check_file_path.
 */
#include "git/commands/readers.hpp"
#include "git/file_in.hpp"
#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>

using namespace git_test;
namespace vg = vantle::git;

namespace {

// A design folder in a repository, with the command and the snapshot that the tests compare before
// and after it. The driver and the paths come from DesignRepo.
struct RefSetup : DesignRepo {
    Reply commit(const std::string& ref, Json files, const std::string& message = "Agent work") {
        return driver.call("git_commit_on_ref",
                           Json{{"dir", dir}, {"refName", ref}, {"files", files}, {"message", message}});
    }
    // For references that exist. Where a test expects a reference to be absent, it runs git_run
    // instead and looks at the exit code.
    std::string rev(const std::string& name) { return git(repo, {"rev-parse", "--verify", "-q", name}); }
    // Everything commit_on_ref must leave alone.
    std::string untouched() {
        // The index is taken as raw bytes besides the status output, so an index rewritten with
        // the same entries but other file times would still show as a change. The status part
        // covers the working files, untracked ones included.
        return git(repo, {"symbolic-ref", "-q", "HEAD"}) + "|" + git_run(repo, {"rev-parse", "HEAD"}).out +
               "|" + read_file(repo + "/.git/index") + "|" +
               git(repo, {"status", "--porcelain", "--untracked-files=all"});
    }
};

Json text_file(const std::string& path, const std::string& text) {
    return Json{{"path", path}, {"text", text}};
}

} // namespace

// Names are judged by their prefix and by git's own rules for references. A bare prefix, another
// letter case or a branch outside the prefixes is refused, and so is a name that git itself would
// not take, such as one with "..", a space or a ".lock" ending.
TEST(GitCommitOnRef, BranchNames) {
    RefSetup s;
    write_file(s.dir + "/page.json", "1");
    commit_all(s.repo);
    // The tail shared by every refusal here. It names two prefixes, yet refs/heads/korvelan/ is
    // accepted as well, as the table below shows.
    const std::string no =
        " is not a branch Vantle commits to: use refs/heads/vantle/\u2026 or refs/heads/agents/\u2026.";
    // The length is given because a plain literal would end at the NUL and leave
    // refs/heads/agents/a, which is a good name. 18 bytes of prefix, then "a", NUL and "b" make
    // 21.
    std::string with_nul = std::string("refs/heads/agents/a\0b", 21);
    struct Case {
        std::string ref;
        bool accepted;
    } cases[] = {
        {"refs/heads/vantle/", false},       {"refs/heads/agents/", false},
        {"refs/heads/korvelan/", false},     {"refs/heads/agents", false},
        {"refs/heads/Agents/x", false},      {"refs/heads/main", false},
        {"refs/heads/agents/x.lock", false}, {"refs/heads/agents/a..b", false},
        {"refs/heads/agents/a b", false},    {with_nul, false},
        {"refs/heads/korvelan/old", true},   {"refs/heads/agents/team/x", true},
        {"refs/heads/vantle/v1", true},
    };
    for (const auto& c : cases) {
        // The text differs from the committed "1", so an accepted name leads to a commit and not
        // to a skipped reply.
        Reply reply = s.commit(c.ref, Json::array({text_file("page.json", "from " + c.ref.substr(0, 20))}));
        if (c.accepted)
            EXPECT_TRUE(reply.ok) << c.ref << ": " << reply.str();
        else
            EXPECT_EQ(reply.error, "\"" + c.ref + "\"" + no) << c.ref;
    }
}

// The repository is set up so that HEAD, the index and the disk disagree, which shows where each
// part of the new tree comes from: listed files from the request, hidden entries and files outside
// the folder from the parent commit.
TEST(GitCommitOnRef, CommitsOnlyTheBranch) {
    RefSetup s;
    write_tree(s.dir, {{"page.json", "page"},
                       {".history/a.json", "history"},
                       {"notes/.keep", ""},
                       {"tool.sh", "#!/bin/sh\n"}});
    ::chmod((s.dir + "/tool.sh").c_str(), 0755);
    // HEAD holds "o" while the index later holds "staged". A commit built from the index would
    // carry the second text.
    write_file(s.repo + "/outside.txt", "o");
    std::string head = commit_all(s.repo, "base");
    write_file(s.repo + "/outside.txt", "staged");
    git(s.repo, {"add", "outside.txt"});
    write_file(s.dir + "/page.json", "changed on disk");
    std::string before = s.untouched();

    // page.json is left out of the list on purpose, so it must vanish from the new tree. The
    // message ends its first line with a space and a carriage return to tell the trimmed summary
    // from the stored message.
    Reply made = s.commit("refs/heads/agents/x",
                          Json::array({text_file("doc.json", "doc"), text_file("tool.sh", "#!/bin/sh\n")}),
                          "Agent title \r\nbody");
    ASSERT_TRUE(made.ok) << made.str();
    std::string tip = s.rev("refs/heads/agents/x");
    EXPECT_EQ(made.body, "{\"oid\":\"" + tip + "\",\"summary\":\"Agent title\",\"skipped\":false}");
    // A branch that does not exist yet starts from the HEAD commit, which becomes the parent.
    EXPECT_EQ(s.rev("refs/heads/agents/x^"), head);
    // Unlisted page.json is gone, but .history/a.json and notes/.keep remain: hidden entries
    // cannot be listed, so their absence from the list does not count as a removal.
    EXPECT_EQ(git(s.repo, {"ls-tree", "-r", "--name-only", tip}),
              "designs/d.vantle/.history/a.json\ndesigns/d.vantle/doc.json\ndesigns/d.vantle/notes/.keep\n"
              "designs/d.vantle/tool.sh\noutside.txt");
    EXPECT_EQ(git(s.repo, {"show", tip + ":outside.txt"}), "o");
    // The first six characters of an ls-tree line are the mode. The base commit had tool.sh as
    // executable, and listing it drops that bit.
    EXPECT_EQ(git(s.repo, {"ls-tree", tip, "designs/d.vantle/tool.sh"}).substr(0, 6), "100644");
    EXPECT_EQ(git(s.repo, {"log", "-1", "--format=%B", tip}), "Agent title \r\nbody");
    EXPECT_EQ(s.untouched(), before);

    // The same files again: skipped. An unchanged new branch is not created.
    Reply again = s.commit("refs/heads/agents/x",
                           Json::array({text_file("doc.json", "doc"), text_file("tool.sh", "#!/bin/sh\n")}));
    // The second call is compared with the branch's own tip, not with HEAD, whose tree still has
    // page.json. The summary is that of the message just sent, although no commit carries it.
    EXPECT_EQ(again.body, "{\"oid\":null,\"summary\":\"Agent work\",\"skipped\":true}");
    EXPECT_EQ(s.rev("refs/heads/agents/x"), tip);
    // Listed files are always 0o100644: tool.sh alone differs from HEAD, so this is a commit.
    Reply mode_only =
        s.commit("refs/heads/agents/y",
                 Json::array({text_file("page.json", "page"), text_file("tool.sh", "#!/bin/sh\n")}));
    // page.json is sent as "page", the text in HEAD; the different text on disk plays no part in
    // the comparison.
    EXPECT_EQ(mode_only.value["skipped"], false) << mode_only.str();
    // An empty list removes the folder, hidden entries stay.
    Reply emptied = s.commit("refs/heads/agents/x", Json::array());
    ASSERT_TRUE(emptied.ok) << emptied.str();
    EXPECT_EQ(git(s.repo, {"ls-tree", "-r", "--name-only", "refs/heads/agents/x", "designs"}),
              "designs/d.vantle/.history/a.json\ndesigns/d.vantle/notes/.keep");
    // The same snapshot as before the first call, now after commits on two branches and a skipped
    // one.
    EXPECT_EQ(s.untouched(), before);
}

// With no branch to compare with, the new tree is compared with HEAD's, and an equal one leaves
// the reference uncreated.
TEST(GitCommitOnRef, ANewBranchThatWouldEqualHeadIsNotCreated) {
    RefSetup s;
    write_file(s.dir + "/page.json", "page");
    commit_all(s.repo);
    EXPECT_EQ(s.commit("refs/heads/vantle/same", Json::array({text_file("page.json", "page")})).body,
              "{\"oid\":null,\"summary\":\"Agent work\",\"skipped\":true}");
    EXPECT_NE(git_run(s.repo, {"rev-parse", "--verify", "-q", "refs/heads/vantle/same"}).exit_code, 0);
    // A folder that is on no commit and gets no file: skipped too.
    s.dir = s.repo + "/elsewhere/new.vantle";
    // The branch is still absent, so this too is measured against HEAD: adding nothing to a folder
    // HEAD does not have gives the same tree.
    EXPECT_EQ(s.commit("refs/heads/vantle/same", Json::array()).value["skipped"], true);
}

// The steps build on each other: an unborn HEAD, then a root commit on another branch, then a
// detached HEAD at that commit, and at last a main branch made from it.
TEST(GitCommitOnRef, CheckedOutAndSymbolicBranches) {
    RefSetup s;
    // HEAD on an unborn agent branch: refused.
    git(s.repo, {"symbolic-ref", "HEAD", "refs/heads/agents/x"});
    // HEAD names the branch even though it has no commit yet, and that alone is enough for the
    // refusal.
    EXPECT_EQ(
        s.commit("refs/heads/agents/x", Json::array({text_file("a.json", "a")})).error,
        "\"refs/heads/agents/x\" is the branch checked out now; Vantle commits to it only from the folder.");
    // Another branch from an unborn HEAD: a root commit with only the folder; HEAD stays unborn.
    Reply root = s.commit("refs/heads/agents/y", Json::array({text_file("a.json", "a")}));
    ASSERT_TRUE(root.ok) << root.str();
    // A count of one means the commit has no parent.
    EXPECT_EQ(git(s.repo, {"rev-list", "--count", "refs/heads/agents/y"}), "1");
    EXPECT_EQ(git(s.repo, {"ls-tree", "-r", "--name-only", "refs/heads/agents/y"}),
              "designs/d.vantle/a.json");
    EXPECT_NE(git_run(s.repo, {"rev-parse", "--verify", "-q", "HEAD"}).exit_code, 0);

    // Detached at that branch's tip: accepted.
    git(s.repo, {"checkout", "-q", "--detach", "refs/heads/agents/y"});
    // What matters is the branch HEAD names, not the commit it is at. A detached HEAD names none,
    // so the branch may move on.
    EXPECT_TRUE(s.commit("refs/heads/agents/y", Json::array({text_file("a.json", "b")})).ok);

    // A symbolic agent reference that leads to main is refused before anything is written.
    git(s.repo, {"checkout", "-q", "-b", "main"});
    git(s.repo, {"symbolic-ref", "refs/heads/agents/link", "refs/heads/main"});
    std::string main_before = s.rev("refs/heads/main");
    // Counts the loose objects. The text "new" is not in the repository yet, so even a blob
    // written before the refusal would change the numbers.
    std::string objects = git(s.repo, {"count-objects", "-v"});
    EXPECT_EQ(s.commit("refs/heads/agents/link", Json::array({text_file("a.json", "new")})).error,
              "\"refs/heads/agents/link\" is not a branch Vantle commits to: use refs/heads/vantle/\u2026 or "
              "refs/heads/agents/\u2026.");
    EXPECT_EQ(s.rev("refs/heads/main"), main_before);
    EXPECT_EQ(git(s.repo, {"count-objects", "-v"}), objects);

    // A bad record writes no object either.
    EXPECT_EQ(s.commit("refs/heads/agents/z", Json::array({text_file("/abs.json", "x")})).error,
              "\"/abs.json\" is not a file path inside the folder.");
    EXPECT_EQ(git(s.repo, {"count-objects", "-v"}), objects);
    // And a NUL in the message never reaches a commit.
    EXPECT_EQ(s.commit("refs/heads/agents/z", Json::array({text_file("a.json", "z")}), std::string("a\0b", 3))
                  .error,
              "Git could not do it: data contained a nul byte that could not be represented as a string");
    // Only the missing reference is checked for this message; the object count is not compared
    // again.
    EXPECT_NE(git_run(s.repo, {"rev-parse", "--verify", "-q", "refs/heads/agents/z"}).exit_code, 0);
}

TEST(GitFileInRecords, ReaderShapes) {
    // Shows a record as path, text and Base64 between bars, with "-" for an unset field, so a
    // missing field and a null one look alike.
    auto read = [](Json value) -> std::string {
        auto file = vantle::commands::read_json<vg::GitFileIn>(value);
        if (!file)
            return file.error().message;
        return file->path + "|" + file->text.value_or("-") + "|" + file->base64.value_or("-");
    };
    EXPECT_EQ(read(Json{{"path", "a"}, {"text", "t"}, {"extra", 1}}), "a|t|-");
    // An array gives the fields by position: path, text, Base64. Trailing optional ones may be
    // left out, but an empty array lacks the path and fails.
    EXPECT_EQ(read(Json::array({"a", nullptr, "QQ=="})), "a|-|QQ==");
    EXPECT_EQ(read(Json::array({"a"})), "a|-|-");
    EXPECT_EQ(read(Json::array()), "invalid length 0, expected struct GitFileIn with 3 elements");
    EXPECT_EQ(read(Json::array({"a", "b", "c", "d"})), "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(read(Json{{"text", "t"}}), "missing field `path`");
    EXPECT_EQ(read(Json{{"path", nullptr}}), "invalid type: null, expected a string");
    EXPECT_EQ(read(Json{{"path", "a"}, {"text", 5}}), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read(Json("a")), "invalid type: string \"a\", expected struct GitFileIn");
}

// Each case gives the full text of the first failure, or "ok". The limit is a parameter, so the
// size rule can be tried with a few bytes.
TEST(GitFileInRecords, ValueRules) {
    auto check = [](std::vector<vg::GitFileIn> files, uint64_t limit = vg::folder::MAX_FILE_IN_BYTES) {
        auto checked = vg::folder::check_file_path(files, limit);
        return checked ? std::string("ok") : checked.error().message;
    };
    auto t = [](std::string path, std::string text = "x") { return vg::GitFileIn{path, text, std::nullopt}; };
    auto b = [](std::string path, std::string base64) { return vg::GitFileIn{path, std::nullopt, base64}; };
    // An asset name is 40 lower-case hexadecimal digits and an extension; the 39-digit and
    // upper-case cases below each break one part of that.
    std::string asset = "assets/" + std::string(40, 'a') + ".png";
    // In "eB==" the second character leaves a set bit among those that padding discards, so it is
    // refused where "eA==" decodes. In the last case both records are bad and the earlier one is
    // reported.
    struct Case {
        std::vector<vg::GitFileIn> files;
        std::string expect;
    } cases[] = {
        {{}, "ok"},
        {{t("a.json", "")}, "ok"},
        {{t("a.saving.json")}, "ok"},
        {{t(asset)}, "ok"},
        {{t("Assets/x")}, "ok"},
        {{t("/a")}, "\"/a\" is not a file path inside the folder."},
        {{t("a//b")}, "\"a//b\" is not a file path inside the folder."},
        {{t("a/")}, "\"a/\" is not a file path inside the folder."},
        {{t("a/./b")}, "\"a/./b\" is not a file path inside the folder."},
        {{t("../b")}, "\"../b\" is not a file path inside the folder."},
        {{t(".hidden")}, "\".hidden\" is not a file path inside the folder."},
        {{t("a.saving")}, "\"a.saving\" is not a file path inside the folder."},
        {{t("a\\b")}, "\"a\\b\" is not a file path inside the folder."},
        {{t("assets")}, "\"assets\" is not an asset name: assets are named by their SHA-1 and an extension."},
        {{t("assets/" + std::string(39, 'a') + ".png")},
         "\"assets/" + std::string(39, 'a') +
             ".png\" is not an asset name: assets are named by their SHA-1 and an "
             "extension."},
        {{t("assets/" + std::string(40, 'A') + ".png")},
         "\"assets/" + std::string(40, 'A') +
             ".png\" is not an asset name: assets are named by their SHA-1 and an "
             "extension."},
        {{t("a"), t("a")}, "\"a\" is listed twice, or as both a file and a folder."},
        {{t("a/b.json"), t("a")}, "\"a\" is listed twice, or as both a file and a folder."},
        {{vg::GitFileIn{"a", std::nullopt, std::nullopt}}, "\"a\" needs either text or bytes."},
        {{vg::GitFileIn{"a", "x", "eA=="}}, "\"a\" needs either text or bytes."},
        {{b("a", "eA")}, "\"a\" is not Base64."},
        {{b("a", "eA==\n")}, "\"a\" is not Base64."},
        {{b("a", "eB==")}, "\"a\" is not Base64."},
        {{b("a", "!!"), t("/bad")}, "\"a\" is not Base64."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.files), c.expect) << (c.files.empty() ? "" : c.files[0].path);
    EXPECT_EQ(check({t("big", "12345")}, 5), "ok");
    // Six bytes against a limit of five fail, while five pass above. The "100 MB" in the text is
    // fixed and does not follow the limit passed in.
    EXPECT_EQ(check({t("big", "123456")}, 5), "\"big\" is larger than 100 MB.");
}
