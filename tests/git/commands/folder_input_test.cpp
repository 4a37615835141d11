/*
 * Tests how a folder argument becomes either an opened git folder or an error with a fixed
 * sentence. The text checks are called directly, while GitDriver sends whole commands to show
 * which check answers first. A path that passes goes to open_folder, which resolves links and asks
 * for the grant again on the result. The resolved path is then the key into GitFolders, whose
 * entry holds the lock that keeps commands on one folder from overlapping. Grants must be given to
 * the driver before the call that needs them.
 */
#include "base/runtime.hpp"
#include "commands/road.hpp"
#include "git/checks.hpp"
#include "git/commands/folder_input.hpp"
#include "git/git_error.hpp"
#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vantle::git;
using namespace git_test;
using Kind = GitError;

// The rows stand in the order of the enum, because the loop compares each row's position with the
// number of its kind.
TEST(GitErrorText, EveryKindHasItsSentence) {
    struct Case {
        base::Error error;
        std::string text;
    } cases[] = {
        {git_error_of(Kind::NotEditor), "Only the editor reaches git folders."},
        {git_error_of(Kind::NotGiven, "/a/b.vantle"), "Vantle was not given this folder: /a/b.vantle"},
        {git_error_of(Kind::NotDesignFolder),
         "The path is not an Vantle folder: its name must end in .vantle."},
        {git_error_of(Kind::NotWholePath), "The path must be a whole path, from the top of the disk."},
        {git_error_of(Kind::InsideGitFolder), "Vantle never reads or writes inside a .git folder."},
        {git_error_of(Kind::NotInRepository), "The folder is not in a git repository."},
        {git_error_of(Kind::AlreadyInRepository), "The folder is already in a git repository."},
        {git_error_of(Kind::NoWorkingFolder), "The repository has no working folder."},
        {git_error_of(Kind::OutsideWorkingFolder),
         "The folder is not inside the repository's working folder."},
        {git_error_of(Kind::IsLink, "/l"), "\"/l\" is a link, which Vantle does not follow in a git folder."},
        {git_error_of(Kind::NotFilePath, "a/../b"), "\"a/../b\" is not a file path inside the folder."},
        {git_error_of(Kind::NotAssetName, "assets/x"),
         "\"assets/x\" is not an asset name: assets are named by their SHA-1 and an extension."},
        {git_error_of(Kind::ListedTwice, "a"), "\"a\" is listed twice, or as both a file and a folder."},
        {git_error_of(Kind::NoContent, "a"), "\"a\" needs either text or bytes."},
        {git_error_of(Kind::NotBase64, "a"), "\"a\" is not Base64."},
        {git_error_of(Kind::FileTooLarge, "big.bin", 100), "\"big.bin\" is larger than 100 MB."},
        {git_error_of(Kind::FolderTooLarge, "", 1024), "The folder is larger than 1024 MB."},
        {git_error_of(Kind::DetachedHead), "The repository is on a detached HEAD: check out a branch first."},
        {git_error_of(Kind::OperationInProgress, "apply-mailbox"),
         "A apply-mailbox is in progress in the repository: finish it first."},
        {git_error_of(Kind::IdentityMissing),
         "Set your name and email in git first: git config --global user.name "
         "\"Your Name\" and git config --global user.email you@example.com"},
        {git_error_of(Kind::NotRevision, "v9"), "\"v9\" is not a revision in this repository."},
        {git_error_of(Kind::NotAtRevision, "HEAD~1"), "The folder is not in the repository at HEAD~1."},
        {git_error_of(Kind::NotAgentBranch, "refs/heads/x"),
         "\"refs/heads/x\" is not a branch Vantle commits to: use refs/heads/vantle/\u2026 or "
         "refs/heads/agents/\u2026."},
        {git_error_of(Kind::CurrentBranch, "refs/heads/main"),
         "\"refs/heads/main\" is the branch checked out now; Vantle commits to it only from the folder."},
        {git_error_of(Kind::Io, "Permission denied (os error 13)"),
         "Could not read or write the folder: Permission denied (os error 13)"},
        {git_error_of(Kind::NameTaken, "/r/b.vantle"), "\"/r/b.vantle\" is taken: choose another name."},
        {git_error_of(Kind::BadName, "a/b"), "\"a/b\" cannot name a folder."},
        {git_error_of(Kind::Git, "reference not found"), "Git could not do it: reference not found"},
        {git_error_of(Kind::Plain, "Git is not installed."), "Git is not installed."},
    };
    // The fixed count makes a dropped or added row fail, so the table and this number change
    // together. NotEditor is row 0 and Plain is row 28.
    ASSERT_EQ(std::size(cases), 29u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A kind inserted in the middle of the enum shifts those behind it, and the first row out
        // of step fails here. as<GitError>() also has to yield a value, so an error carrying
        // another enum's kind does not pass.
        EXPECT_EQ(static_cast<size_t>(cases[i].error.kind.as<GitError>().value()), i);
        EXPECT_EQ(cases[i].error.message, cases[i].text);
    }
    // An errno becomes the Io sentence with the system's own text and the number behind it; ENOENT
    // is 2 on Linux.
    EXPECT_EQ(io_error(ENOENT).message,
              "Could not read or write the folder: No such file or directory (os error 2)");
}

// Each path goes through both checks. check_design_path reports the whole-path errors first and
// looks at the name only when there are none, so the two columns differ just where the path is
// whole but the last name is unsuitable.
TEST(PathChecks, WholeAndDesignPaths) {
    struct Case {
        std::string path;
        std::optional<std::string> whole;  // error text of check_whole_path, none = passes
        std::optional<std::string> design; // error text of check_design_path
    };
    const std::string not_whole = git_error_of(Kind::NotWholePath).message;
    const std::string inside = git_error_of(Kind::InsideGitFolder).message;
    const std::string not_design = git_error_of(Kind::NotDesignFolder).message;
    // The message quotes the path exactly as it was given, not a cleaned form of it.
    auto not_file = [](std::string p) { return git_error_of(Kind::NotFilePath, std::move(p)).message; };
    // The length is passed because a plain C string would end at the NUL and leave "/srv/a", which
    // is a valid whole path. The 17 characters are 6 before the NUL, the NUL itself and 10 after
    // it.
    std::string with_nul = std::string("/srv/a\0b/x.vantle", 17);
    // Names are compared whole and without regard to case: .Git and .GIT are refused, a.gitx is
    // not. The ending also ignores case but needs something in front of it, so /srv/.vantle fails
    // while /srv/.hidden.vantle passes. Doubled slashes, "." and a trailing slash do no harm.
    Case cases[] = {
        {"", not_whole, not_whole},
        {"designs/a.vantle", not_whole, not_whole},
        {"./a.vantle", not_whole, not_whole},
        {"/srv/.Git/a.vantle", inside, inside},
        {"/srv/.GIT", inside, inside},
        {"/srv/x/../a.vantle", not_file("/srv/x/../a.vantle"), not_file("/srv/x/../a.vantle")},
        // The first offending component decides.
        {"/srv/../.git/a.vantle", not_file("/srv/../.git/a.vantle"), not_file("/srv/../.git/a.vantle")},
        {"/srv/.git/../a.vantle", inside, inside},
        {with_nul, not_file(with_nul), not_file(with_nul)},
        {"/srv/designs/notes.txt", std::nullopt, not_design},
        {"/", std::nullopt, not_design},
        {"/srv/.vantle", std::nullopt, not_design},
        {"/srv/.korvelan", std::nullopt, not_design},
        {"/srv/A.VANTLE", std::nullopt, std::nullopt},
        {"/srv/b.Korvelan", std::nullopt, std::nullopt},
        {"/srv/x.vantle/", std::nullopt, std::nullopt},
        {"//srv//./x.vantle//", std::nullopt, std::nullopt},
        {"/srv/.hidden.vantle", std::nullopt, std::nullopt},
        {"/srv/a.gitx/x.vantle", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto whole = check_whole_path(c.path);
        auto design = check_design_path(c.path);
        // A result is true when the check passed, so success turns into nullopt and failure into
        // its message, the same form as the table's columns.
        EXPECT_EQ(whole ? std::nullopt : std::optional(whole.error().message), c.whole) << c.path;
        EXPECT_EQ(design ? std::nullopt : std::optional(design.error().message), c.design) << c.path;
    }
    // Empty and "." components are dropped: srv, ".", x.vantle become /srv/x.vantle, with one
    // leading slash and none at the end.
    EXPECT_EQ(clean_path("//srv//./x.vantle//"), "/srv/x.vantle");
}

// The test creates none of these folders, so spellings have to match by their components alone.
// Equality here means the very same entry, and so the same lock; two entries for one folder would
// let commands on it overlap.
TEST(GitFoldersMap, PathsCompareNameByName) {
    GitFolders folders;
    auto a = folders.entry("/r/a.vantle");
    EXPECT_EQ(folders.entry("/r//a.vantle/"), a);
    EXPECT_EQ(folders.entry("/r/./a.vantle"), a);
    EXPECT_NE(folders.entry("/r/b.vantle"), a);
}

// The order shown is arguments first, then the window, then the text of the path, then the grant.
// Cases that break two rules at once prove it: a relative path from "permission" gets the editor
// message, and an ungranted path with .Git in it gets the .git message.
TEST(Frame, ChecksComeInOrder) {
    TempDir tmp;
    GitDriver driver;
    std::string repo = tmp / "repo";
    init_repo(repo);
    fs::create_directories(repo + "/granted/exists.vantle");
    // The folder exists, so the refusal cannot be put down to a missing path.
    fs::create_directories(repo + "/ungranted.vantle");
    fs::create_directories(repo + "/fileonly/in.vantle");
    driver.grant_folder(repo + "/granted");
    // A file grant is put on a directory to show that it covers only that one path: in.vantle
    // below it stays refused.
    driver.grant_file(repo + "/fileonly");
    // As above, the length keeps the NUL inside the string: 10 characters, the NUL, then the 7 of
    // ".vantle" make 18. The folder part is granted, so only the NUL can cause the refusal.
    std::string with_nul = repo + std::string("/granted/a\0.vantle", 18);

    // The label names the window the call comes from; "main" passes the editor check and
    // "permission" does not.
    struct Case {
        std::string label;
        Json args;
        std::string expect; // reply text, or "ok" for a success
    } cases[] = {
        {"permission", Json{{"dir", repo + "/granted/exists.vantle"}},
         "Only the editor reaches git folders."},
        {"permission", Json::object(),
         "invalid args `dir` for command `git_open`: command git_open missing required key dir"},
        {"permission", Json{{"dir", 5}},
         "invalid args `dir` for command `git_open`: invalid type: integer `5`, expected a string"},
        {"main", Json{{"dir", nullptr}},
         "invalid args `dir` for command `git_open`: invalid type: null, expected a string"},
        {"permission", Json{{"dir", "designs/a.vantle"}}, "Only the editor reaches git folders."},
        {"main", Json{{"dir", "designs/a.vantle"}},
         "The path must be a whole path, from the top of the disk."},
        {"main", Json{{"dir", repo + "/.Git/a.vantle"}},
         "Vantle never reads or writes inside a .git folder."},
        {"main", Json{{"dir", repo + "/granted/../ungranted.vantle"}},
         "\"" + repo + "/granted/../ungranted.vantle\" is not a file path inside the folder."},
        {"main", Json{{"dir", repo + "/granted/.vantle"}},
         "The path is not an Vantle folder: its name must end in .vantle."},
        {"main", Json{{"dir", repo + "/ungranted.vantle"}},
         "Vantle was not given this folder: " + repo + "/ungranted.vantle"},
        {"main", Json{{"dir", repo + "/fileonly/in.vantle"}},
         "Vantle was not given this folder: " + repo + "/fileonly/in.vantle"},
        {"main", Json{{"dir", repo + "/granted/exists.vantle"}}, "ok"},
        {"main", Json{{"dir", repo + "/granted/missing.vantle"}}, "ok"},
        // A folder grant admits its direct entries, existing or not, but nothing deeper: a missing
        // entry is no folder grant of its own for a new folder inside it.
        {"main", Json{{"dir", repo + "/granted/missing/a.vantle"}},
         "Vantle was not given this folder: " + repo + "/granted/missing/a.vantle"},
        {"main", Json{{"dir", repo + "/granted/missing/more/a.vantle"}},
         "Vantle was not given this folder: " + repo + "/granted/missing/more/a.vantle"},
        {"main", Json{{"dir", with_nul}}, "\"" + with_nul + "\" is not a file path inside the folder."},
    };
    for (const auto& c : cases) {
        Reply reply = driver.call("git_open", c.args, c.label);
        // Success is mapped to "ok", so one comparison serves both outcomes and an unexpected
        // success fails against the error text.
        EXPECT_EQ(reply.ok ? "ok" : reply.error, c.expect) << c.label << " " << c.args.dump();
    }
    // A raw body instead of arguments is the bytes-payload decode error.
    EXPECT_EQ(
        driver.call("git_init", shell::RawBody{"x"}).error,
        "invalid args `folder` for command `git_init`: command git_init expected a value for key folder "
        "but the IPC call used a bytes payload");
}

// A grant checked on the path's text can be out of date by the time the folder is opened, so
// open_folder has to check the resolved location itself.
TEST(Frame, GrantIsCheckedAgainOnTheResolvedFolder) {
    TempDir tmp;
    GitDriver driver;
    std::string granted = tmp / "granted";
    std::string elsewhere = tmp / "elsewhere";
    init_repo(granted);
    // Both places are repositories holding an a.vantle, so after the swap the grant is the only
    // thing left to refuse.
    init_repo(elsewhere);
    fs::create_directories(granted + "/sub/a.vantle");
    fs::create_directories(elsewhere + "/a.vantle");
    driver.grant_tree(granted);
    std::string path = granted + "/sub/a.vantle";
    // The check must pass while sub is a real folder; otherwise the refusal below would prove
    // nothing about the second check.
    ASSERT_TRUE(check_folder_grant(driver.scope(), path));

    // After the command's own check, "sub" is swapped for a link out of the granted tree.
    fs::remove_all(granted + "/sub");
    fs::create_directory_symlink(elsewhere, granted + "/sub");
    // Building the GitCall by hand skips the dispatcher, so the refusal comes from open_folder and
    // not from a check made before it.
    GitCall call{path, driver.scope(), driver.folders(), driver.events(), base::runtime::Runtime::global()};
    auto opened = open_folder(call);
    ASSERT_FALSE(opened);
    // The message names the path that was asked for, not the place the link leads to.
    EXPECT_EQ(opened.error().message, "Vantle was not given this folder: " + path);
}

// One folder is opened under two spellings: the real path with extra slashes, and a path through a
// link. Both must reach one entry, or each would take a lock of its own.
TEST(Frame, FolderStateIsSharedThroughLinksAndSpellings) {
    DesignRepo s;
    fs::create_directories(s.repo + "/d/a.vantle");
    std::string link = s.tmp / "link";
    fs::create_directory_symlink(s.repo + "/d", link);
    s.driver.grant_tree(link);
    GitCall call_a{s.repo + "//d/a.vantle/", s.driver.scope(), s.driver.folders(), s.driver.events(),
                   base::runtime::Runtime::global()};
    std::string through_link = link + "/a.vantle";
    GitCall call_b{through_link, s.driver.scope(), s.driver.folders(), s.driver.events(),
                   base::runtime::Runtime::global()};
    auto a = open_folder(call_a);
    auto b = open_folder(call_b);
    ASSERT_TRUE(a && b);
    // folder is the resolved path with the extra slashes gone, while relative counts from the
    // repository root and has no leading slash.
    EXPECT_EQ(a->folder, s.repo + "/d/a.vantle");
    EXPECT_EQ(b->folder, a->folder);
    EXPECT_EQ(a->relative, "d/a.vantle");
    EXPECT_EQ(s.driver.folders().entry(a->folder), s.driver.folders().entry(b->folder));
}

TEST(Frame, LockingCommandsRunOneAfterTheOtherAndFailuresAreIo) {
    using vantle::commands::CommandSpec;
    // The test commands are added to a copy of the real table. This has to come before the fixture
    // is built from it; the handlers are then attached under the same names.
    std::vector<CommandSpec> table(vantle::commands::command_table().begin(),
                                   vantle::commands::command_table().end());
    for (const char* name : {"git_test_locked", "git_test_throws"})
        table.push_back({name,
                         {{{"dir", "path", false}}},
                         {},
                         vantle::commands::Kind::Task,
                         vantle::commands::WindowRule::MainGit});
    DesignRepo s(table);
    std::string dir = s.repo + "/a.vantle";
    // inside counts the handlers now between lock and unlock, and most keeps the highest count
    // seen. The handlers capture both by reference, so every started task must be waited for
    // before the test returns.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    using vantle::commands::Call;
    vantle::commands::add(
        s.driver.dispatcher(), "git_test_locked",
        [&](Call&, DesignFolder folder) -> base::Result<vantle::commands::JsonText> {
            // The inner lambda is called on the spot, so an early return from TRY gives its error
            // to compact_answer instead of leaving the handler.
            return compact_answer([&]() -> base::Result<OrderedJson> {
                // Opening comes before locking because the lock is looked up by the resolved
                // folder, which is known only now.
                OpenedFolder opened = TRY(open_folder(folder.git()));
                auto state = folder.git().folders.entry(opened.folder);
                std::lock_guard guard(state->lock);
                int now = ++inside;
                most = std::max(most.load(), now);
                // The pause keeps the locked stretch open long enough for other tasks to enter it
                // if the lock did not hold them back.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --inside;
                return OrderedJson(opened.relative);
            }());
        },
        git_options());
    // Atomic because the handler may store it from another thread than the one that reads it.
    std::atomic<uint64_t> task_id{0};
    vantle::commands::add(
        s.driver.dispatcher(), "git_test_throws",
        [&](Call& call, DesignFolder) -> base::Result<vantle::commands::JsonText> {
            task_id = call.task_id;
            // An exception that escapes a handler must come back as an Io error reply with the
            // task's number and the exception's text.
            throw std::runtime_error("boom");
        },
        git_options());
    std::vector<uint64_t> ids;
    // All six are started before the first wait; waiting inside this loop would run them one by
    // one and the test would pass without any lock.
    for (int i = 0; i < 6; ++i)
        ids.push_back(s.driver.start("git_test_locked", Json{{"dir", dir}}));
    for (uint64_t id : ids)
        EXPECT_EQ(s.driver.wait(id).body, "\"a.vantle\"");
    // One means that handlers did run and no two were seen inside together; zero would mean that
    // none got there.
    EXPECT_EQ(most.load(), 1);

    Reply failed = s.driver.call("git_test_throws", Json{{"dir", dir}});
    EXPECT_TRUE(failed.error.starts_with("Could not read or write the folder: task ")) << failed.error;
    EXPECT_TRUE(failed.error.ends_with(" panicked with message \"boom\"")) << failed.error;
    // The id is the failed task's own.
    EXPECT_EQ(failed.error, "Could not read or write the folder: task " + std::to_string(task_id.load()) +
                                " panicked with message \"boom\"");
}
