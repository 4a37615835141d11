// The git commands through the real command harness, as the editor reaches them.
#include "git/support/invoke.hpp"

#include <gtest/gtest.h>

using namespace git_test;

// The eight calls share one run, so none may rely on what another did; each answer is matched to
// its call by position.
TEST(GitInvoke, OpenAndInitInTheFramesOrder) {
    TempDir tmp;
    std::string repo = tmp / "repo";
    init_repo(repo);
    std::string tip = commit_all(repo);
    fs::create_directories(tmp / "plain");
    // This folder exists on disk, so its refusal below can only come from the grant check, not
    // from a missing path.
    fs::create_directories(repo + "/ungranted.vantle");
    fs::create_directories(tmp / "newparent");
    // A different default branch is configured to show that git_init does not follow it.
    GitHome::write_global_config(GitHome::default_config() + "[init]\n\tdefaultBranch = trunk\n");

    // An empty label passes the editor check that "permission" fails. The test never creates
    // granted/ or d.vantle, yet the first call still answers with the repository around that path.
    auto lines = invoke(
        {
            {"git_open", {{"dir", repo + "/granted/d.vantle"}}, ""},
            {"git_open", {{"dir", tmp / "plain/d.vantle"}}, ""},
            {"git_open", {{"dir", repo + "/granted/d.vantle"}}, "permission"},
            {"git_open", {{"dir", 5}}, "permission"},
            {"git_open", {{"dir", "granted/d.vantle"}}, ""},
            {"git_open", {{"dir", repo + "/granted/../ungranted.vantle"}}, ""},
            {"git_open", {{"dir", repo + "/ungranted.vantle"}}, ""},
            {"git_init", {{"folder", tmp / "newparent/project"}}, ""},
        },
        {"--grant-recursive", repo + "/granted", "--grant-folder", tmp / "plain", "--grant-folder",
         tmp / "newparent"});
    // The config goes back before the first ASSERT, which would otherwise leave the test early
    // with trunk still set for whatever runs next.
    GitHome::write_global_config(GitHome::default_config());
    ASSERT_EQ(lines.size(), 8u);

    // Compared as text rather than parsed, so the order of the keys and the spacing count too.
    EXPECT_EQ(lines[0].dump(), "{\"ok\":{\"bare\":false,\"branch\":\"main\",\"detached\":false,\"head\":\"" +
                                   tip + "\",\"name\":\"repo\",\"root\":\"" + repo +
                                   "\",\"state\":\"clean\",\"unborn\":false,\"usesLfs\":false}}");
    // A granted folder outside any repository is a successful null, not an error.
    EXPECT_EQ(lines[1], Json::parse(R"({"ok":null})"));
    EXPECT_EQ(lines[2]["error"], "Only the editor reaches git folders.");
    // The wrong type is reported even to "permission", so arguments are decoded before the window
    // is checked.
    EXPECT_EQ(lines[3]["error"],
              "invalid args `dir` for command `git_open`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(lines[4]["error"], "The path must be a whole path, from the top of the disk.");
    // The path leads to the same folder as the next case but gets another message: ".." is refused
    // as text, before any grant is looked up.
    EXPECT_EQ(lines[5]["error"],
              "\"" + repo + "/granted/../ungranted.vantle\" is not a file path inside the folder.");
    EXPECT_EQ(lines[6]["error"], "Vantle was not given this folder: " + repo + "/ungranted.vantle");
    // The new repository starts on main although the global config says trunk.
    EXPECT_EQ(lines[7]["ok"]["branch"], "main");
    EXPECT_EQ(lines[7]["ok"]["unborn"], true);
    // symbolic-ref can name the branch while it has no commit; rev-parse HEAD would fail here.
    EXPECT_EQ(git(tmp / "newparent/project", {"symbolic-ref", "HEAD"}), "refs/heads/main");
}

// Inside the design folder there is one edit, one deletion and one new file; outside it, one
// staged and one untracked change. The commit must take the first three and leave the other two.
TEST(GitInvoke, CommitLogAndIdentity) {
    TempDir tmp;
    std::string repo = tmp / "repo";
    std::string dir = repo + "/designs/d.vantle";
    init_repo(repo);
    write_file(dir + "/page.json", "1");
    write_file(dir + "/gone.json", "g");
    write_file(repo + "/outside.txt", "1");
    commit_all(repo, "base");
    write_file(dir + "/page.json", "2");
    fs::remove(dir + "/gone.json");
    write_file(dir + "/new.json", "n");
    write_file(repo + "/outside.txt", "staged");
    git(repo, {"add", "outside.txt"});
    write_file(repo + "/unstaged.txt", "u");
    // Set in the repository's own config after the base commit, so the new commit and git_identity
    // both have to read it from there.
    git(repo, {"config", "user.name", "Repo Person"});
    git(repo, {"config", "user.email", "repo@example.com"});

    // The harness runs the calls of one input side by side, so each step is a run of its own.
    std::vector<std::string> grant = {"--grant-recursive", repo};
    std::vector<Json> lines;
    for (InvokeCall call : std::vector<InvokeCall>{
             {"git_commit", {{"dir", dir}, {"message", "Save the page\n\nDetails"}}, ""},
             {"git_commit", {{"dir", dir}, {"message", "Again"}}, ""},
             {"git_log", {{"dir", dir}, {"limit", 10}}, ""},
             {"git_identity", {{"dir", dir}}, ""},
         }) {
        auto answer = invoke({call}, grant);
        // A run without an answer is stored as null, which keeps each index in step with its call
        // and avoids front() on an empty vector.
        lines.push_back(answer.empty() ? Json() : answer.front());
    }
    // HEAD is read after both commit calls, so matching the first answer's oid also shows that the
    // second call made no commit.
    std::string head = git(repo, {"rev-parse", "HEAD"});
    EXPECT_EQ(lines[0]["ok"],
              Json::parse("{\"oid\":\"" + head + "\",\"summary\":\"Save the page\",\"skipped\":false}"));
    EXPECT_EQ(git(repo, {"show", "--name-status", "--format=", "HEAD"}),
              "D\tdesigns/d.vantle/gone.json\nA\tdesigns/d.vantle/new.json\nM\tdesigns/d.vantle/page.json");
    // The file staged beforehand is still staged, and no design file is listed, so the index
    // agrees with the new commit for the folder.
    EXPECT_EQ(git(repo, {"diff", "--cached", "--name-only"}), "outside.txt");
    // With nothing changed the call succeeds without a commit: oid is null and summary still comes
    // from the message.
    EXPECT_EQ(lines[1]["ok"], Json::parse(R"({"oid":null,"summary":"Again","skipped":true})"));
    EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), head);

    ASSERT_EQ(lines[2]["ok"].size(), 2u);
    EXPECT_EQ(lines[2]["ok"][0]["oid"], head);
    EXPECT_EQ(lines[2]["ok"][0]["summary"], "Save the page");
    // The message splits at its blank line: "Save the page" is the summary, "Details" the body.
    EXPECT_EQ(lines[2]["ok"][0]["body"], "Details");
    EXPECT_EQ(lines[2]["ok"][0]["author"], "Repo Person");
    EXPECT_EQ(lines[2]["ok"][1]["summary"], "base");
    EXPECT_EQ(lines[3]["ok"], Json::parse(R"({"name":"Repo Person","email":"repo@example.com"})"));
}

TEST(GitInvoke, CommitOnRefMovesOnlyItsBranch) {
    TempDir tmp;
    std::string repo = tmp / "repo";
    std::string dir = repo + "/d.vantle";
    init_repo(repo);
    write_file(dir + "/page.json", "1");
    std::string head = commit_all(repo);
    write_file(dir + "/page.json", "edited, not staged");
    // The raw bytes are kept, so even a rewrite of the index that stages nothing would show up
    // below.
    std::string index_before = read_file(repo + "/.git/index");

    // The file path is relative to dir, so page.json lands at d.vantle/page.json in the tree. The
    // branch does not exist beforehand; the call creates it.
    auto lines = invoke({{"git_commit_on_ref",
                          {{"dir", dir},
                           {"refName", "refs/heads/agents/bot"},
                           {"files", Json::array({Json{{"path", "page.json"}, {"base64", "Ym90"}}})},
                           {"message", "Bot"},
                           {"author", Json::array({"Bot", "bot@example.com"})}},
                          ""}},
                        {"--grant-recursive", repo});
    ASSERT_EQ(lines.size(), 1u);
    std::string tip = git(repo, {"rev-parse", "refs/heads/agents/bot"});
    EXPECT_EQ(lines[0]["ok"], Json::parse("{\"oid\":\"" + tip + "\",\"summary\":\"Bot\",\"skipped\":false}"));
    EXPECT_EQ(git(repo, {"show", tip + ":d.vantle/page.json"}), "bot");
    EXPECT_EQ(git(repo, {"log", "-1", "--format=%an", tip}), "Bot");
    // From here on the checks cover what must not move: HEAD's commit, its branch, the index and
    // the edited file.
    EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git(repo, {"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_EQ(read_file(repo + "/.git/index"), index_before);
    EXPECT_EQ(read_file(dir + "/page.json"), "edited, not staged");
}
