// Reading and writing a design folder through the real command harness, as the editor does.
#include "git/support/invoke.hpp"
#include "git/support/rw_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace git_test;
using namespace std::chrono_literals;

namespace {

// The Base64 the system's own tool gives for a file.
std::string base64_tool(const std::string& path) {
    auto result = test_support::run({"/usr/bin/base64", "-w0", path}, {.timeout_ms = 30000});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

} // namespace

TEST(GitReadWriteInvoke, ReadWriteBackRemoveAndPlantedTemporary) {
    TempDir tmp;
    std::string repo = tmp / "repo";
    std::string dir = repo + "/d.vantle";
    init_repo(repo);
    write_tree(dir, {{"B", "upper case first"},
                     {"a.b", std::string("\x00\x01\xfe\xff binary", 11)},
                     {"a/b", "{\"page\":1}\n"},
                     {".hidden", "hidden"},
                     {"x.saving", "leftover"}});
    write_file(tmp / "outside", "outside");
    fs::create_symlink(tmp / "outside", dir + "/link");
    std::vector<std::string> grant = {"--grant-recursive", repo};

    auto read = invoke({{"git_read_folder", {{"dir", dir}}, ""}}, grant);
    ASSERT_EQ(read.size(), 1u);
    Json list = read[0]["ok"];
    ASSERT_EQ(list.size(), 3u) << read[0].dump();
    EXPECT_EQ(list[0]["path"], "B");
    EXPECT_EQ(list[1]["path"], "a.b");
    EXPECT_EQ(list[2]["path"], "a/b");
    for (const auto& file : list)
        EXPECT_EQ(file["base64"], base64_tool(dir + "/" + file["path"].get<std::string>()));

    std::vector<struct timespec> before;
    for (const auto& file : list)
        before.push_back(mtime(dir + "/" + file["path"].get<std::string>()));
    std::this_thread::sleep_for(20ms);
    auto back = invoke({{"git_write_folder", {{"dir", dir}, {"files", list}}, ""}}, grant);
    ASSERT_EQ(back.size(), 1u);
    // Nothing is rewritten; the unlisted link goes (never its target) and the leftover temporary
    // goes without a report.
    EXPECT_EQ(back[0], Json::parse(R"({"ok":{"written":[],"removed":["link"],"unchanged":3}})"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/x.saving")));
    EXPECT_EQ(read_file(tmp / "outside"), "outside");
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(same_time(mtime(dir + "/" + list[i]["path"].get<std::string>()), before[i]))
            << list[i]["path"];
    }

    // The same list again: nothing at all to do.
    auto again = invoke({{"git_write_folder", {{"dir", dir}, {"files", list}}, ""}}, grant);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], Json::parse(R"({"ok":{"written":[],"removed":[],"unchanged":3}})"));

    // Only B listed: the rest goes, sorted; hidden entries stay; a planted temporary link is
    // removed and never written through.
    write_file(dir + "/z/more.json", "z");
    write_file(dir + "/x.saving", "leftover");
    fs::create_symlink(tmp / "outside", dir + "/link");
    fs::create_symlink(tmp / "outside", dir + "/p.json.saving");
    auto only =
        invoke({{"git_write_folder",
                 {{"dir", dir}, {"files", Json::array({list[0], Json{{"path", "p.json"}, {"text", "{}"}}})}},
                 ""}},
               grant);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(
        only[0],
        Json::parse(
            R"({"ok":{"written":["p.json"],"removed":["a.b","a/b","link","z/more.json"],"unchanged":1}})"));
    EXPECT_EQ(read_file(tmp / "outside"), "outside");
    EXPECT_EQ(read_file(dir + "/p.json"), "{}");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/p.json")));
    EXPECT_EQ(read_file(dir + "/.hidden"), "hidden");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/x.saving")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/p.json.saving")));
    EXPECT_FALSE(fs::exists(dir + "/a"));
    EXPECT_FALSE(fs::exists(dir + "/z"));
}
