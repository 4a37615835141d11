/*
 * Builds folder trees with chosen modification times and checks which designs list_designs finds,
 * how it orders them and what it says about a root it cannot use. The expected results depend on
 * the times set here, so they are fixed explicitly and not left to the clock. The last test goes
 * through the git_list_designs command, which adds the check that the folder was granted.
 */
#include "git/designs.hpp"
#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

using namespace git_test;

namespace {

// Sets access and modification time alike. A link's own time is changed, not its target's.
void set_mtime(const std::string& path, time_t seconds, long nanoseconds = 0) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A design folder holding one entry modified at `seconds` (none when 0).
void make_design(const std::string& path, time_t seconds) {
    fs::create_directories(path);
    if (seconds) {
        write_file(path + "/doc.json", "{}");
        set_mtime(path + "/doc.json", seconds);
    }
}

// Joins each place and name with a bar; a design directly in the root has an empty place, as in
// "|home".
std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item["place"].get<std::string>() + "|" + item["name"].get<std::string>());
    return out;
}

} // namespace

// The extension matches in any letter case, as Card.VANTLE shows, but the skipped folder names do
// not: Node_Modules and BUILD are searched while node_modules and build are not.
TEST(GitListDesigns, FindsWhatIsThereAndSkipsTheRest) {
    TempDir tmp;
    std::string root = tmp / "root";
    fs::create_directories(root);
    make_design(root + "/home.vantle", 0);
    make_design(root + "/designs/Card.VANTLE", 0);
    make_design(root + "/a/b/c.korvelan", 0);
    make_design(root + "/a/b/c.korvelan/inner.vantle", 0); // nested: not listed
    make_design(root + "/node_modules/x.vantle", 0);
    make_design(root + "/build/x.vantle", 0);
    make_design(root + "/.cache/x.vantle", 0);
    make_design(root + "/Node_Modules/y.vantle", 0);
    make_design(root + "/BUILD/z.vantle", 0);
    make_design(root + "/.z.vantle", 0);
    write_file(root + "/file.vantle", "not a folder");
    fs::create_symlink(root + "/designs", root + "/link.vantle");
    // Folders are read down to depth 8, so designs are found at depth 9 and not at 10.
    make_design(root + "/r/1/2/3/4/5/6/7/nine.vantle", 0);
    // Counting r as depth 1, the folder 7 is at depth 8 and nine.vantle at 9. The folder 8 is at
    // depth 9 and is not read, so ten.vantle stays unseen.
    make_design(root + "/r/1/2/3/4/5/6/7/8/ten.vantle", 0);

    auto list = vantle::git::designs::list_designs(root);
    ASSERT_TRUE(list) << list.error().message;
    auto found = names(*list);
    // The designs have no entries and so no times to order them by. Sorting puts capitals first
    // and "|home" last, since the bar comes after the letters.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"BUILD|z", "Node_Modules|y", "a/b|c", "designs|Card",
                                               "r/1/2/3/4/5/6/7|nine", "|home"}));
    for (const auto& item : *list)
        EXPECT_TRUE(item["dir"].get<std::string>().starts_with(root + "/"));
}

TEST(GitListDesigns, ModifiedTimesAndOrder) {
    TempDir tmp;
    std::string root = tmp / "root";
    make_design(root + "/b.vantle", 200);
    make_design(root + "/a.vantle", 200);
    make_design(root + "/z.vantle", 300);
    make_design(root + "/empty.vantle", 0);
    // The newest direct entry counts; pages/sub counts by its own time, not what is inside it.
    std::string d = root + "/timed.vantle";
    // The whole tree is written before any time is set, because creating an entry changes the time
    // of the folder that holds it.
    write_tree(d, {{"pages/p1.json", "x"}, {"pages/sub/q.json", "x"}, {"doc.json", "x"}});
    set_mtime(d + "/pages/sub/q.json", 999999);
    set_mtime(d + "/pages/sub", 150);
    set_mtime(d + "/pages/p1.json", 100, 900000000);
    set_mtime(d + "/pages", 50);
    set_mtime(d + "/doc.json", 20);
    set_mtime(d, 10); // the folder's own time does not count

    auto list = vantle::git::designs::list_designs(root);
    ASSERT_TRUE(list);
    std::string text = list->dump();
    // Newest first, and by name where times are equal: a and b both have 200. A design without
    // entries has time 0 and comes last.
    EXPECT_EQ(names(*list), (std::vector<std::string>{"|z", "|a", "|b", "|timed", "|empty"}));
    // The candidates are 20 for doc.json, 50 for pages, 100 for p1.json and 150 for pages/sub;
    // q.json with 999999 lies one level too deep.
    EXPECT_EQ((*list)[3]["modified"], 150);
    EXPECT_EQ((*list)[4]["modified"], 0);
    // Compared as text, so the order of the keys is checked too.
    EXPECT_EQ((*list)[0].dump(),
              R"({"dir":")" + root + R"(/z.vantle","name":"z","place":"","modified":300})");
}

TEST(GitListDesigns, LimitsAndRoots) {
    TempDir tmp;
    std::string root = tmp / "root";
    for (int i = 0; i < 12; ++i)
        make_design(root + "/d" + std::to_string(100 + i) + ".vantle", 1000 + i);
    auto cut = vantle::git::designs::list_designs(root, {.max_designs = 5});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 5u);
    // The cut keeps the newest design in front: d111 has the latest time, 1011, although the
    // search may meet it in any order.
    EXPECT_EQ((*cut)[0]["name"], "d111");

    write_file(tmp / "plain", "x");
    // A root that is a plain file gives an empty list, whereas a link or a missing root below is
    // an error.
    EXPECT_EQ(vantle::git::designs::list_designs(tmp / "plain").value().dump(), "[]");
    fs::create_symlink(root, tmp / "linked");
    EXPECT_EQ(vantle::git::designs::list_designs(tmp / "linked").error().message,
              "\"" + (tmp / "linked") + "\" is a link, which Vantle does not follow in a git folder.");
    EXPECT_EQ(vantle::git::designs::list_designs(tmp / "missing").error().message,
              "Could not read or write the folder: No such file or directory (os error 2)");
    auto trailing = vantle::git::designs::list_designs(root + "/./");
    ASSERT_TRUE(trailing);
    // The trailing "/./" is dropped, so the paths handed out have a single form.
    EXPECT_EQ((*trailing)[0]["dir"], root + "/d111.vantle");
}

TEST(GitListDesigns, ThroughTheCommandWithGrants) {
    TempDir tmp;
    std::string root = tmp / "root";
    make_design(root + "/home.vantle", 5);
    GitDriver driver;
    EXPECT_EQ(driver.call("git_list_designs", Json{{"root", root}}).error,
              "Vantle was not given this folder: " + root);
    driver.grant_folder(root);
    auto reply = driver.call("git_list_designs", Json{{"root", root}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value.size(), 1u);
    // A relative root gets its own message, not the one about a missing grant.
    EXPECT_EQ(driver.call("git_list_designs", Json{{"root", "relative"}}).error,
              "The path must be a whole path, from the top of the disk.");
}
