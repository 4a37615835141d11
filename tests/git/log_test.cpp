/*
 * Exercises the history, identity and author handling of the git commands, and the tree functions
 * beneath them. The log and identity tests build real repositories with the git program, send
 * commands through a GitDriver and compare the replies or error texts. The author test decodes
 * arguments without running a command. The tree test calls the helpers directly on a libgit2
 * repository, feeding the tree that one step writes into the next, so its steps depend on their
 * order.
 */
#include "commands/args.hpp"
#include "git/commands/readers.hpp"
#include "git/libgit2.hpp"
#include "git/signature.hpp"
#include "git/support/repo_fixture.hpp"
#include "git/tree_dir.hpp"

#include <gtest/gtest.h>

using namespace git_test;
namespace vg = vantle::git;

namespace {

// A commit made by the git program with a fixed author.
std::string commit_as(const std::string& repo, const std::string& message,
                      const std::string& date = "1700000000 +0100") {
    // Staging with -A records deletions too, which the commit that replaces the folder by a file
    // relies on.
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "--allow-empty", "-m", message},
        {{"GIT_AUTHOR_NAME", "Ada"}, {"GIT_AUTHOR_EMAIL", "ada@example.com"}, {"GIT_AUTHOR_DATE", date}});
    return git(repo, {"rev-parse", "HEAD"});
}

// Keeps the order of the reply, so comparisons check the sequence of commits as well as which ones
// are listed.
std::vector<std::string> oids(const Reply& reply) {
    std::vector<std::string> out;
    for (const auto& entry : reply.value)
        out.push_back(entry["oid"].get<std::string>());
    return out;
}

} // namespace

TEST(GitLog, ListsTheCommitsThatChangedTheFolder) {
    TempDir tmp;
    GitDriver driver;
    std::string repo = tmp / "repo";
    init_repo(repo);
    driver.grant_tree(repo);
    std::string dir = repo + "/d.vantle";
    auto log = [&](Json limit) { return driver.call("git_log", Json{{"dir", dir}, {"limit", limit}}); };

    EXPECT_EQ(log(5).body, "[]"); // unborn

    write_file(dir + "/a.json", "1");
    std::string created = commit_as(repo, "Create\n\nThe first body.\n"); // the root commit
    write_file(repo + "/outside.txt", "x");
    // Touches nothing below d.vantle, so no list below may contain it.
    commit_as(repo, "Outside only");
    write_file(dir + "/a.json", "2");
    std::string changed = commit_as(repo, "Change", "1700000100 -0500");
    // A merge whose first parent has the same folder tree, though its second parent differs.
    git(repo, {"checkout", "-q", "-b", "side"});
    write_file(dir + "/b.json", "side");
    std::string side = commit_as(repo, "Side change");
    git(repo, {"checkout", "-q", "main"});
    // The ours strategy keeps main's tree as it was, so b.json never arrives and neither the merge
    // nor the side commit is expected in the log.
    git(repo, {"merge", "-q", "-s", "ours", "--no-edit", "side"});
    // The folder has to go before a file can take its path. The log counts this as a change
    // although the path no longer names a folder.
    fs::remove_all(dir);
    write_file(dir, "a file where the folder was");
    std::string replaced = commit_as(repo, "Replace by a file");

    Reply all = log(100);
    EXPECT_EQ(oids(all), (std::vector<std::string>{replaced, changed, created})) << all.body;
    // The message splits at its blank line: "Create" is the summary, and the body loses its final
    // newline. The time is the author's, in seconds, without the +0100 offset.
    EXPECT_EQ(
        all.value[2].dump(),
        Json::parse(
            R"({"oid":")" + created +
            R"(","summary":"Create","body":"The first body.","author":"Ada","email":"ada@example.com","time":1700000000})")
            .dump());
    // Keys in their order, compact.
    EXPECT_TRUE(all.body.find("{\"oid\":\"" + changed +
                              "\",\"summary\":\"Change\",\"body\":\"\",\"author\":\"Ada\",\"email\":\"ada@"
                              "example.com\",\"time\":1700000100}") != std::string::npos)
        << all.body;

    // The limit counts commits listed, not commits visited: the merge lies between these two and
    // takes no place.
    EXPECT_EQ(oids(log(2)), (std::vector<std::string>{replaced, changed}));
    EXPECT_EQ(log(0).body, "[]");

    // A detached HEAD is walked from its commit.
    git(repo, {"checkout", "-q", "--detach", changed});
    EXPECT_EQ(oids(log(10)), (std::vector<std::string>{changed, created}));
    (void)side;
}

TEST(GitLog, ArgumentsAndChecks) {
    TempDir tmp;
    GitDriver driver;
    std::string repo = tmp / "repo";
    init_repo(repo);
    std::string dir = repo + "/d.vantle";
    auto log = [&](Json limit, std::string label = "main") {
        return driver.call("git_log", Json{{"dir", dir}, {"limit", limit}}, label).error;
    };
    // The folder is never granted in this test, so these replies also show that the limit is
    // decoded before the grant is checked.
    EXPECT_EQ(log(-1),
              "invalid args `limit` for command `git_log`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(log(2.5),
              "invalid args `limit` for command `git_log`: invalid type: floating point `2.5`, expected u32");
    // 4294967296 is 2^32, one more than a u32 can hold.
    EXPECT_EQ(
        log(4294967296LL),
        "invalid args `limit` for command `git_log`: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(log("5"),
              "invalid args `limit` for command `git_log`: invalid type: string \"5\", expected u32");
    // The folder is not granted here either, so the caller's label is checked before the grant.
    EXPECT_EQ(log(0, "settings"), "Only the editor reaches git folders.");
    // limit 0 still checks the grant.
    EXPECT_EQ(log(0), "Vantle was not given this folder: " + dir);
}

TEST(GitIdentity, ReadsTheConfiguredIdentity) {
    TempDir tmp;
    GitDriver driver;
    driver.grant_tree(tmp.path());
    std::string repo = tmp / "repo";
    init_repo(repo);
    auto identity = [&](const std::string& dir) { return driver.call("git_identity", Json{{"dir", dir}}); };

    EXPECT_EQ(identity(repo + "/a.vantle").body, R"({"name":"Test Person","email":"test@example.com"})");
    // Values in the repository's own configuration win over the user's.
    git(repo, {"config", "user.name", "Repo Person"});
    git(repo, {"config", "user.email", "repo@example.com"});
    EXPECT_EQ(identity(repo + "/a.vantle").body, R"({"name":"Repo Person","email":"repo@example.com"})");

    // Outside any repository the user's own configuration answers.
    fs::create_directories(tmp / "plain");
    EXPECT_EQ(identity(tmp / "plain/a.vantle").body, R"({"name":"Test Person","email":"test@example.com"})");

    // An identity needs both a name and an email, and one made only of spaces counts as missing.
    // Spaces around a usable name are still returned untouched.
    struct Case {
        std::string config;
        std::string reply;
    } cases[] = {
        {"[user]\n\tname = Solo\n", "null"},
        {"[user]\n\tname = Solo\n\temail = \"   \"\n", "null"},
        {"", "null"},
        {"[user]\n\tname = \"  Spaced  \"\n\temail = s@example.com\n",
         R"({"name":"  Spaced  ","email":"s@example.com"})"},
    };
    for (const auto& c : cases) {
        GitHome::write_global_config(c.config);
        EXPECT_EQ(identity(tmp / "plain/a.vantle").body, c.reply) << c.config;
    }
    // Put back so that later tests do not run with the last case's identity.
    GitHome::write_global_config(GitHome::default_config());

    git(tmp.path(), {"init", "-q", "--bare", "bare.git"});
    EXPECT_EQ(identity(tmp / "bare.git/a.vantle").error, "The repository has no working folder.");
}

TEST(ReadSignature, RecordForms) {
    auto caller = std::make_shared<test_support::RecordingCaller>();
    // Flattens the three outcomes of an optional argument into one string: the error text, "none"
    // when absent, or "name|email". An author with two empty fields gives "|", which stays
    // distinct from "none".
    auto read = [&](Json args) -> std::string {
        shell::CommandRequest request{"git_commit", std::move(args), {}, shell::Responder(caller, 1)};
        vantle::commands::Args decoded(request);
        auto signature = decoded.optional<vg::GitSignature>("author");
        if (!signature)
            return signature.error().message;
        if (!*signature)
            return "none";
        return (*signature)->name + "|" + (*signature)->email;
    };
    const std::string prefix = "invalid args `author` for command `git_commit`: ";
    // A missing key and an explicit null both mean that no author was given.
    EXPECT_EQ(read(Json::object()), "none");
    EXPECT_EQ(read(Json{{"author", nullptr}}), "none");
    EXPECT_EQ(read(Json{{"author", {{"name", "A"}, {"email", "a@x"}, {"extra", 1}}}}), "A|a@x");
    // Decoding checks only presence and type, so empty strings pass.
    EXPECT_EQ(read(Json{{"author", {{"name", ""}, {"email", ""}}}}), "|");
    // An array is read by position, name first, and must have exactly two elements.
    EXPECT_EQ(read(Json{{"author", Json::array({"B", "b@x"})}}), "B|b@x");
    EXPECT_EQ(read(Json{{"author", {{"name", "A"}}}}), prefix + "missing field `email`");
    EXPECT_EQ(read(Json{{"author", {{"email", "a@x"}}}}), prefix + "missing field `name`");
    EXPECT_EQ(read(Json{{"author", {{"name", 5}, {"email", "a@x"}}}}),
              prefix + "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read(Json{{"author", Json::array({"B"})}}),
              prefix + "invalid length 1, expected struct GitSignature with 2 elements");
    EXPECT_EQ(read(Json{{"author", Json::array({"B", "b@x", "c"})}}),
              prefix + "invalid length 3, expected struct GitSignature with 2 elements");
    EXPECT_EQ(read(Json{{"author", Json::array({"B", 7})}}),
              prefix + "invalid type: integer `7`, expected a string");
    EXPECT_EQ(read(Json{{"author", "Ada"}}),
              prefix + "invalid type: string \"Ada\", expected struct GitSignature");
    EXPECT_EQ(read(Json{{"author", 3}}), prefix + "invalid type: integer `3`, expected struct GitSignature");
}

TEST(TreeHelpers, ReplaceSubtreeRebuildsOnlyThePathAndDropsEmptyFolders) {
    TempDir tmp;
    std::string repo = tmp / "repo";
    init_repo(repo);
    write_tree(repo, {{"a/b/c.vantle/x.json", "x"}, {"a/b/c.vantle/.hidden/h", "h"}, {"a/other.txt", "o"}});
    commit_all(repo);
    // libgit2 must be initialised before any of its other functions is called.
    vg::ensure_libgit2();
    vg::Repository repository;
    ASSERT_EQ(git_repository_open(vg::out(repository), repo.c_str()), 0);
    vg::Tree head = vg::head_tree(repository.get()).value();

    auto subtree = vg::subtree_id(head.get(), "a/b/c.vantle");
    ASSERT_TRUE(subtree);
    EXPECT_EQ(vg::oid_hex(*subtree), git(repo, {"rev-parse", "HEAD:a/b/c.vantle"}));
    // An empty path, a leading slash, dot segments, a file and a missing name all give no id.
    for (const char* odd : {"", "/a", "./a", "../a", "a/other.txt", "missing"})
        EXPECT_FALSE(vg::subtree_id(head.get(), odd)) << odd;

    // Only names with a leading dot are collected at the top, so x.json is left out. Below a
    // hidden folder everything counts, which is why h is found without a dot.
    auto hidden = vg::hidden_entries(repository.get(), head.get(), "a/b/c.vantle").value();
    EXPECT_TRUE(hidden.files.empty());
    ASSERT_EQ(hidden.folders.count(".hidden"), 1u);
    EXPECT_EQ(hidden.folders[".hidden"].files.count("h"), 1u);

    // Removing the folder removes a/b, which is left empty, and keeps a/other.txt.
    git_oid removed = vg::replace_subtree(repository.get(), head.get(), "a/b/c.vantle", std::nullopt).value();
    vg::Tree tree;
    ASSERT_EQ(git_tree_lookup(vg::out(tree), repository.get(), &removed), 0);
    EXPECT_FALSE(vg::subtree_id(tree.get(), "a/b"));
    EXPECT_TRUE(vg::subtree_id(tree.get(), "a"));

    // Putting it back elsewhere, deeper, and over a file.
    git_oid moved =
        vg::replace_subtree(repository.get(), tree.get(), "a/other.txt/d.vantle", subtree).value();
    vg::Tree moved_tree;
    ASSERT_EQ(git_tree_lookup(vg::out(moved_tree), repository.get(), &moved), 0);
    auto placed = vg::subtree_id(moved_tree.get(), "a/other.txt/d.vantle");
    ASSERT_TRUE(placed);
    // A tree's id depends only on its content, so the folder keeps its id wherever it is placed.
    EXPECT_TRUE(git_oid_equal(&*placed, &*subtree));

    // A root left without entries is the empty tree.
    vg::Tree single;
    // A null base tree means starting from nothing, as for a first commit.
    git_oid only_folder = vg::replace_subtree(repository.get(), nullptr, "d.vantle", subtree).value();
    ASSERT_EQ(git_tree_lookup(vg::out(single), repository.get(), &only_folder), 0);
    git_oid emptied = vg::replace_subtree(repository.get(), single.get(), "d.vantle", std::nullopt).value();
    // This is git's fixed SHA-1 id for a tree without entries. replace_subtree still returns an id
    // here, unlike write_tree_dir for an empty TreeDir at the end of this test.
    EXPECT_EQ(vg::oid_hex(emptied), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");

    // A folder named like a file of the same folder replaces the file.
    vg::TreeDir dir;
    git_oid blob;
    ASSERT_EQ(git_blob_create_from_buffer(&blob, repository.get(), "x", 1), 0);
    vg::tree_dir_insert(dir, "n", blob, 0100644);
    // Inserting below "n" turns the file entry made just before into a folder, because a git tree
    // cannot hold two entries of one name.
    vg::tree_dir_insert(dir, "n/inner", blob, 0100755);
    vg::tree_dir_insert(dir, "empty/none", blob, 0100644);
    // Indexing the map creates the folder with nothing in it.
    dir.folders["hollow"];
    auto written = vg::write_tree_dir(repository.get(), dir).value();
    ASSERT_TRUE(written);
    vg::Tree built;
    ASSERT_EQ(git_tree_lookup(vg::out(built), repository.get(), &*written), 0);
    // Counts the root's direct entries only, so n/inner and empty/none add nothing.
    EXPECT_EQ(git_tree_entrycount(built.get()), 2u); // "empty" and "n"; "hollow" vanished
    EXPECT_TRUE(vg::subtree_id(built.get(), "n"));
    // With nothing to write the call succeeds but holds no id, so a caller must test the optional
    // before using it.
    EXPECT_FALSE(vg::write_tree_dir(repository.get(), vg::TreeDir{}).value());
}
