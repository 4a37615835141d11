#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace git_test;

namespace {

Json info(std::string root, Json branch, Json head, bool detached, bool unborn, std::string state = "clean",
          bool uses_lfs = false) {
    Json::object_t o; // compared as values; key order is checked on the raw text separately
    o["root"] = root;
    o["name"] = fs::path(root).filename().string();
    o["branch"] = branch;
    o["head"] = head;
    o["detached"] = detached;
    o["unborn"] = unborn;
    o["state"] = state;
    o["bare"] = false;
    o["usesLfs"] = uses_lfs;
    return o;
}

// Two branches that change the same line, for stopped rebases and cherry-picks.
std::string conflicting_branches(const std::string& repo) {
    write_file(repo + "/f.txt", "base\n");
    commit_all(repo, "base");
    git(repo, {"checkout", "-q", "-b", "side"});
    write_file(repo + "/f.txt", "side\n");
    std::string side1 = commit_all(repo, "side 1");
    write_file(repo + "/g.txt", "more\n");
    commit_all(repo, "side 2");
    git(repo, {"checkout", "-q", "main"});
    write_file(repo + "/f.txt", "main\n");
    commit_all(repo, "main");
    return side1;
}

} // namespace

TEST(GitOpen, DescribesTheRepository) {
    TempDir tmp;
    GitDriver driver;
    driver.grant_tree(tmp.path());
    auto open = [&](const std::string& dir) { return driver.call("git_open", Json{{"dir", dir}}); };

    // Unborn branch; the folder and its parent do not exist yet. Keys come in their order.
    std::string fresh = tmp / "fresh";
    init_repo(fresh);
    Reply unborn = open(fresh + "/not/yet/a.vantle");
    EXPECT_EQ(unborn.body, "{\"root\":\"" + fresh +
                               "\",\"name\":\"fresh\",\"branch\":\"main\",\"head\":null,\"detached\":false,"
                               "\"unborn\":true,\"state\":\"clean\",\"bare\":false,\"usesLfs\":false}");

    // Detached HEAD.
    std::string detached = tmp / "detached";
    init_repo(detached);
    std::string first = commit_all(detached);
    git(detached, {"checkout", "-q", "--detach"});
    EXPECT_EQ(open(detached + "/a.vantle").value, info(detached, nullptr, first, true, false));

    // HEAD naming a remote-tracking ref: no branch, the commit it resolves to.
    std::string remote = tmp / "remote";
    init_repo(remote);
    std::string tip = commit_all(remote);
    git(remote, {"update-ref", "refs/remotes/origin/main", tip});
    git(remote, {"symbolic-ref", "HEAD", "refs/remotes/origin/main"});
    EXPECT_EQ(open(remote + "/a.vantle").value, info(remote, nullptr, tip, false, false));

    // A branch whose own name begins with refs/heads/.
    std::string odd = tmp / "odd";
    init_repo(odd);
    std::string odd_tip = commit_all(odd);
    git(odd, {"checkout", "-q", "-b", "refs/heads/x"});
    EXPECT_EQ(open(odd + "/a.vantle").value, info(odd, "x", odd_tip, false, false));

    // No repository: null, not an error.
    fs::create_directories(tmp / "plain");
    EXPECT_EQ(open(tmp / "plain/a.vantle").body, "null");

    // A bare repository's folder has no working folder.
    git(tmp.path(), {"init", "-q", "--bare", "bare.git"});
    EXPECT_EQ(open(tmp / "bare.git/a.vantle").error, "The repository has no working folder.");

    // The working folder itself named like a design folder.
    init_repo(tmp / "whole.vantle");
    EXPECT_EQ(open(tmp / "whole.vantle").error, "The folder is not inside the repository's working folder.");

    // Through a linked parent: the root is canonical. The folder itself a link: refused.
    fs::create_directory_symlink(fresh, tmp / "via");
    EXPECT_EQ(open(tmp / "via/a.vantle").value["root"], fresh);
    fs::create_directories(fresh + "/real.vantle");
    fs::create_directory_symlink(fresh + "/real.vantle", fresh + "/linked.vantle");
    EXPECT_EQ(open(fresh + "/linked.vantle").error,
              "\"" + fresh + "/linked.vantle\" is a link, which Vantle does not follow in a git folder.");

    // A link that leads into a .git folder (granted explicitly, as the scope never reaches hidden
    // names through a folder grant).
    driver.grant_tree(fresh + "/.git");
    fs::create_directory_symlink(fresh + "/.git", fresh + "/into-git");
    EXPECT_EQ(open(fresh + "/into-git/a.vantle").error, "Vantle never reads or writes inside a .git folder.");
}

TEST(GitOpen, LargeFileStorageIsSeenOnlyAtTheRoot) {
    TempDir tmp;
    GitDriver driver;
    driver.grant_tree(tmp.path());
    struct Case {
        std::string file;
        std::string content;
        bool uses_lfs;
    } cases[] = {
        {".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n", true},
        {".gitattributes", "# filter=lfs in a comment\n", true},
        {".gitattributes", "*.txt text\n", false},
        {"sub/.gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n", false},
        {".gitattributes", "\xff\xfe filter=lfs\n", false},
    };
    int n = 0;
    // A FIFO planted as .gitattributes is not waited on.
    std::string fifo = tmp / "fifo";
    init_repo(fifo);
    ASSERT_EQ(::mkfifo((fifo + "/.gitattributes").c_str(), 0644), 0);
    EXPECT_EQ(driver.call("git_open", Json{{"dir", fifo + "/a.vantle"}}).value["usesLfs"], false);
    for (const auto& c : cases) {
        std::string repo = tmp / ("r" + std::to_string(n++));
        init_repo(repo);
        write_file(repo + "/" + c.file, c.content);
        Reply reply = driver.call("git_open", Json{{"dir", repo + "/a.vantle"}});
        EXPECT_EQ(reply.value["usesLfs"], c.uses_lfs) << c.file << ": " << c.content;
    }
}

TEST(GitOpen, OperationsInProgress) {
    TempDir tmp;
    GitDriver driver;
    driver.grant_tree(tmp.path());

    std::string rebase = tmp / "rebase";
    init_repo(rebase);
    conflicting_branches(rebase);
    git(rebase, {"checkout", "-q", "side"});
    EXPECT_NE(git_run(rebase, {"rebase", "main"}).exit_code, 0);
    EXPECT_EQ(driver.call("git_open", Json{{"dir", rebase + "/a.vantle"}}).value["state"], "rebase");

    std::string pick = tmp / "pick";
    init_repo(pick);
    conflicting_branches(pick);
    EXPECT_NE(git_run(pick, {"cherry-pick", "main..side"}).exit_code, 0);
    EXPECT_EQ(driver.call("git_open", Json{{"dir", pick + "/a.vantle"}}).value["state"], "cherry-pick");

    std::string merge = tmp / "merge";
    init_repo(merge);
    conflicting_branches(merge);
    EXPECT_NE(git_run(merge, {"merge", "side"}).exit_code, 0);
    EXPECT_EQ(driver.call("git_open", Json{{"dir", merge + "/a.vantle"}}).value["state"], "merge");
}

TEST(GitOpen, RepositoriesWithTheWorktreeConfigExtensionOpen) {
    TempDir tmp;
    GitDriver driver;
    driver.grant_tree(tmp.path());
    std::string repo = tmp / "repo";
    init_repo(repo);
    git(repo, {"config", "core.repositoryformatversion", "1"});
    git(repo, {"config", "extensions.worktreeConfig", "true"});
    Reply reply = driver.call("git_open", Json{{"dir", repo + "/a.vantle"}});
    EXPECT_TRUE(reply.ok) << reply.str();
    EXPECT_EQ(reply.value["branch"], "main");
}

TEST(GitInit, CreatesOrRefuses) {
    TempDir tmp;
    GitDriver driver;
    std::string granted = tmp / "granted";
    fs::create_directories(granted);
    driver.grant_folder(granted);
    auto init = [&](const std::string& folder) { return driver.call("git_init", Json{{"folder", folder}}); };

    // The user's configuration asks for another default branch; HEAD is still main.
    GitHome::write_global_config(GitHome::default_config() + "[init]\n\tdefaultBranch = trunk\n");
    Reply made = init(granted + "/new");
    GitHome::write_global_config(GitHome::default_config());
    EXPECT_EQ(made.body, "{\"root\":\"" + granted +
                             "/new\",\"name\":\"new\",\"branch\":\"main\",\"head\":null,\"detached\":false,"
                             "\"unborn\":true,\"state\":\"clean\",\"bare\":false,\"usesLfs\":false}");
    EXPECT_EQ(git(granted + "/new", {"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_TRUE(fs::is_directory(granted + "/new/.git"));

    // Inside the repository just made: refused, and the folders made on the way are gone again.
    driver.grant_tree(granted + "/new");
    EXPECT_EQ(init(granted + "/new/inner/more").error, "The folder is already in a git repository.");
    EXPECT_FALSE(fs::exists(granted + "/new/inner"));

    // A folder that already holds .git.
    fs::create_directories(granted + "/has");
    git(granted + "/has", {"init", "-q"});
    EXPECT_EQ(init(granted + "/has").error, "The folder is already in a git repository.");

    // A link, even to a granted folder.
    fs::create_directories(tmp / "target");
    driver.grant_folder(tmp / "target");
    fs::create_directory_symlink(tmp / "target", granted + "/link");
    EXPECT_EQ(init(granted + "/link").error,
              "\"" + granted + "/link\" is a link, which Vantle does not follow in a git folder.");

    // A regular file of that name.
    write_file(granted + "/file", "x");
    Reply file = init(granted + "/file");
    EXPECT_TRUE(file.error.starts_with("Could not read or write the folder: ") && file.error.ends_with(")") &&
                file.error.find("(os error ") != std::string::npos)
        << file.error;

    // Files already there stay, and a root .gitattributes with LFS shows.
    fs::create_directories(granted + "/full");
    write_file(granted + "/full/.gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n");
    write_file(granted + "/full/readme.txt", "hello");
    Reply full = init(granted + "/full");
    EXPECT_EQ(full.value["usesLfs"], true) << full.str();
    EXPECT_EQ(read_file(granted + "/full/readme.txt"), "hello");

    // A missing folder whose parent is not granted.
    EXPECT_EQ(init(tmp / "other/b").error, "Vantle was not given this folder: " + (tmp / "other/b"));
    EXPECT_FALSE(fs::exists(tmp / "other"));
    // The whole-path checks.
    EXPECT_EQ(init("relative/x").error, "The path must be a whole path, from the top of the disk.");
    EXPECT_EQ(init(granted + "/x/.GIT").error, "Vantle never reads or writes inside a .git folder.");
}

TEST(GitInit, ThroughALinkedParentTheRootIsResolved) {
    TempDir tmp;
    GitDriver driver;
    fs::create_directories(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "via");
    driver.grant_folder(tmp / "via");
    Reply made = driver.call("git_init", Json{{"folder", tmp / "via/proj"}});
    EXPECT_EQ(made.value["root"], tmp / "real/proj") << made.str();
}
