// Skills folders, a project's skills folders and one skill file, through the real command
// harness on temporary trees.
#include "agents/skills/skills.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace skills = vantle::agents::skills;

namespace {

// Parent folders are made first, so one call builds a whole branch such as root/alpha/docs. Binary
// mode keeps the bytes as given, which the size-cap and invalid UTF-8 cases depend on.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Tree {
    test_support::TempDir dir{"vantle-skills"};
    // Initialised from `dir`, so it must stay declared after it.
    fs::path t = dir.path;

    // Answer lines of one run, calls in one run being independent of each other.
    std::vector<Json> run(const std::vector<Json>& calls) {
        std::string input;
        for (const Json& c : calls)
            input += c.dump() + "\n";
        // Home lies inside the temporary tree, at the same t/home that the project folder test
        // fills to check where the walk ends.
        auto run = test_support::run_harness(input, {.program = "vantle-invoke", .home = t / "home"});
        EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
        // An EXPECT, since a function returning a value cannot use ASSERT; callers assert the line
        // count themselves before indexing.
        EXPECT_EQ(run.lines.size(), calls.size()) << run.result.out;
        return run.lines;
    }
};

Json call(const char* name, Json args) {
    return {{"cmd", name}, {"args", std::move(args)}};
}

Json error(const std::string& text) {
    return {{"error", text}};
}

} // namespace

TEST(Skills, IsSkillsRoot) {
    for (const char* yes :
         {"/home/ana/.claude/skills", ".agents/skills/", "/p/.codex//skills", "/p/.cursor/skills/."})
        EXPECT_TRUE(skills::is_skills_root(yes)) << yes;
    // The last two folder names decide, with case and the leading dot counting: `.claude/skills/x`
    // lies below a root, and `skills` alone lacks the dot folder.
    for (const char* no : {"/home/ana/.claude/Skills", "/home/ana/skills", "/home/ana/.claude/skills/x",
                           "skills", "", "/p/.claude/skill", "/p/claude/skills"})
        EXPECT_FALSE(skills::is_skills_root(no)) << no;
}

TEST(Skills, ListingOneSkillsFolder) {
    Tree tree;
    const fs::path root = tree.t / "p/.claude/skills";
    // Written out of order; the answer is sorted by bytes, so `Alpha` comes before `alpha` and
    // both before `beta`.
    for (const char* name : {"beta", "Alpha", "alpha"})
        write(root / name / "SKILL.md", std::string("# ") + name);
    write(root / "alpha/docs/SKILL.md", "inner");
    write(root / "alpha/docs/guide.md", "g");
    // Four path parts are still listed, five are not: a/b/c/d.txt appears in alpha's files and
    // a/b/c/d/e.txt does not.
    write(root / "alpha/a/b/c/d.txt", "deep");
    write(root / "alpha/a/b/c/d/e.txt", "too deep");
    // Hidden names and node_modules are left out at both levels: inside a skill's file list here,
    // and as skills of the root just below.
    write(root / "alpha/.git/config", "x");
    write(root / "alpha/node_modules/x.js", "x");
    write(root / ".private/SKILL.md", "hidden");
    write(root / "node_modules/SKILL.md", "modules");
    // One byte over the cap drops the whole skill from the answer, while a file of exactly the cap
    // keeps it.
    write(root / "big/SKILL.md", std::string(skills::skill_file_cap + 1, 'x'));
    write(root / "exact/SKILL.md", std::string(skills::skill_file_cap, 'x'));
    // Neither byte can occur in valid UTF-8, so this skill is left out, as is the next one, whose
    // SKILL.md is a folder.
    write(root / "binary/SKILL.md", "\xFF\xFE");
    fs::create_directories(root / "folder/SKILL.md");
    write(tree.t / "outside/SKILL.md", "outside");
    fs::create_directories(root / "escapes");
    // A SKILL.md linked from outside its skill folder does not make a skill, but a skill folder
    // that is itself a link does: `shared` is listed under its path in the root, not its target's.
    fs::create_symlink(tree.t / "outside/SKILL.md", root / "escapes/SKILL.md");
    write(tree.t / "elsewhere/skill/SKILL.md", "shared");
    fs::create_symlink(tree.t / "elsewhere/skill", root / "shared");
    write(root / "many/SKILL.md", "many");
    // Zero padding makes byte order equal number order, f000 to f249. The list stops at 200 names,
    // so its last is f199; were the skill's own SKILL.md counted, it would sort before the f names
    // and the last would be f198.
    for (int i = 0; i < 250; ++i)
        write(root / "many" /
                  ("f" +
                   std::string(i < 10    ? "00"
                               : i < 100 ? "0"
                                         : "") +
                   std::to_string(i)),
              "");
    fs::create_symlink("/etc/hostname", root / "beta/system");

    // The trailing slash must not show up as a doubled one in the returned paths. The other two
    // roots, a folder inside a skills folder and a missing one, give an empty list and no error.
    auto lines = tree.run({call("skill_folders", {{"root", root.string() + "/"}}),
                           call("skill_folders", {{"root", (tree.t / "p/.claude/skills/beta").string()}}),
                           call("skill_folders", {{"root", (tree.t / "missing/.claude/skills").string()}})});
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_TRUE(lines[0].contains("ok")) << lines[0];
    std::vector<std::string> names;
    for (const Json& s : lines[0]["ok"])
        names.push_back(s["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "exact", "many", "shared"}));
    const Json& alpha = lines[0]["ok"][1];
    EXPECT_EQ(alpha["path"], root.string() + "/alpha");
    EXPECT_EQ(alpha["skillFile"], "# alpha");
    EXPECT_EQ(alpha["files"], (Json{"a/b/c/d.txt", "docs/SKILL.md", "docs/guide.md"}));
    EXPECT_EQ(lines[0]["ok"][2]["files"], Json::array()); // the link to a system file is not listed
    EXPECT_EQ(lines[0]["ok"][4]["files"].size(), 200u);
    EXPECT_EQ(lines[0]["ok"][4]["files"][199], "f199");
    EXPECT_EQ(lines[0]["ok"][5]["path"], root.string() + "/shared");
    EXPECT_EQ(lines[1], (Json{{"ok", Json::array()}}));
    EXPECT_EQ(lines[2], (Json{{"ok", Json::array()}}));
}

TEST(Skills, AProjectsSkillsFolders) {
    Tree tree;
    const fs::path srv = tree.t / "srv";
    // The walk upwards includes the folder holding .git and stops there, so srv/.cursor/skills is
    // not found from app/web.
    fs::create_directories(srv / "app/.git");
    fs::create_directories(srv / "app/web/.agents/skills");
    fs::create_directories(srv / "app/.claude/skills");
    fs::create_directories(srv / ".cursor/skills");
    write(srv / "app/web/.codex/skills", "a file, not a folder");
    // A .git file, as a linked working tree has, stops the walk too.
    fs::create_directories(srv / "linked/sub/.claude/skills");
    fs::create_directories(srv / "linked/.agents/skills");
    write(srv / "linked/sub/.git", "gitdir: elsewhere");
    const fs::path home = tree.t / "home";
    fs::create_directories(home / ".claude/skills");
    // code/p is never created, yet a walk starting from it still finds this folder above it.
    fs::create_directories(home / "code/.agents/skills");

    auto lines = tree.run({
        call("project_skill_folders", {{"dir", (srv / "app/web").string()}}),
        call("project_skill_folders", {{"dir", (srv / "app").string() + "/"}}),
        call("project_skill_folders", {{"dir", (srv / "linked/sub").string()}}),
        call("project_skill_folders", {{"dir", (home / "code/p").string()}}),
        call("project_skill_folders", {{"dir", home.string()}}),
        call("project_skill_folders", {{"dir", home.string() + "/"}}),
        call("project_skill_folders", {{"dir", "/"}}),
        call("project_skill_folders", {{"dir", ""}}),
        call("project_skill_folders", {{"dir", "code/p"}}),
    });
    ASSERT_EQ(lines.size(), 9u);
    // Nearest folder first; the plain file named `skills` under .codex is passed over.
    EXPECT_EQ(
        lines[0],
        (Json{{"ok", {(srv / "app/web/.agents/skills").string(), (srv / "app/.claude/skills").string()}}}));
    EXPECT_EQ(lines[1], (Json{{"ok", {(srv / "app/.claude/skills").string()}}}));
    EXPECT_EQ(lines[2], (Json{{"ok", {(srv / "linked/sub/.claude/skills").string()}}}));
    EXPECT_EQ(lines[3],
              (Json{{"ok", {(home / "code/.agents/skills").string()}}})); // home itself is not searched
    for (int i = 4; i < 9; ++i)
        EXPECT_EQ(lines[i], (Json{{"ok", Json::array()}})) << i;
}

TEST(Skills, AVeryLongStartingFolderIsWalkedUpToItsRepository) {
    Tree tree;
    const fs::path repo = tree.t / "srv/app";
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / ".claude/skills");
    fs::create_directories(repo / "deep/.agents/skills");
    // 60,000 bytes of folders that do not exist below a real one: only the real folders, whose
    // paths the system can take, hold skills folders.
    std::string dir = (repo / "deep").string();
    // Linux takes paths of up to 4096 bytes, so system calls on the deepest levels fail, and the
    // walk must go on past them.
    while (dir.size() < 60000)
        dir += "/x";
    auto lines = tree.run({call("project_skill_folders", {{"dir", dir}})});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              (Json{{"ok", {(repo / "deep/.agents/skills").string(), (repo / ".claude/skills").string()}}}));
}

TEST(Skills, OneFileOfASkill) {
    Tree tree;
    const fs::path root = tree.t / "p/.claude/skills";
    const fs::path skill = root / "s";
    write(skill / "SKILL.md", "# s");
    write(skill / "docs/guide.md", "guide");
    write(skill / "exact.txt", std::string(skills::skill_read_cap, 'x'));
    write(skill / "big.txt", std::string(skills::skill_read_cap + 1, 'x'));
    write(skill / "binary.bin", "\xFF");
    write(tree.t / "secret.txt", "secret");
    // Where a link ends decides: out.txt leaves the skill and is refused, in.txt stays inside and
    // yields the guide's text.
    fs::create_symlink(tree.t / "secret.txt", skill / "out.txt");
    fs::create_symlink(skill / "docs/guide.md", skill / "in.txt");
    fs::create_directories(root / "nomd");
    write(root / "nomd/file.txt", "x");

    const std::string dir = skill.string();
    auto file = [&](const std::string& d, const std::string& p) {
        return call("skill_folder_file", {{"dir", d}, {"path", p}});
    };
    // Refused, missing and escaping paths share this text, which quotes the path as the caller
    // wrote it.
    auto outside = [](const std::string& p) { return error("\"" + p + "\" is not a file in the skill."); };
    // Spelling matters before the file does: an inner `.` and doubled slashes pass, while a
    // leading `./`, a `..` part, and absolute, empty, hidden and node_modules paths are refused. A
    // path that reaches a folder, such as `docs/`, gets a different answer.
    struct Case {
        Json call;
        Json answer;
    } cases[] = {
        {file(dir, "SKILL.md"), {{"ok", "# s"}}},
        {file(dir, "docs/guide.md"), {{"ok", "guide"}}},
        {file(dir, "docs//guide.md"), {{"ok", "guide"}}},
        {file(dir + "/", "docs/./guide.md"), {{"ok", "guide"}}},
        {file(dir, "in.txt"), {{"ok", "guide"}}},
        {file(dir, "docs/"), error("The path is not a file.")},
        {file(dir, "./docs/guide.md"), outside("./docs/guide.md")},
        {file(dir, "../other/SKILL.md"), outside("../other/SKILL.md")},
        {file(dir, "a/../b"), outside("a/../b")},
        {file(dir, "/etc/hosts"), outside("/etc/hosts")},
        {file(dir, ""), outside("")},
        {file(dir, ".env"), outside(".env")},
        {file(dir, "docs/.notes.md"), outside("docs/.notes.md")},
        {file(dir, "node_modules/pkg/index.js"), outside("node_modules/pkg/index.js")},
        {file(dir, "missing.md"), outside("missing.md")},
        {file(dir, "out.txt"), outside("out.txt")},
        {file(dir, "exact.txt"), {{"ok", std::string(skills::skill_read_cap, 'x')}}},
        {file(dir, "big.txt"), error("The file is larger than 1024 KB.")},
        {file(dir, "binary.bin"), error("The file is not text.")},
        {file(root.string(), "s/SKILL.md"), error("The folder is not a skill.")},
        {file((root / "nomd").string(), "file.txt"), error("The folder is not a skill.")},
        {file(root.string(), "../x"), outside("../x")}, // the path is tested first
        {call("skill_folder_file", {{"path", "x"}}),
         error("invalid args `dir` for command `skill_folder_file`: command skill_folder_file missing "
               "required key dir")},
    };
    std::vector<Json> calls;
    for (const auto& c : cases)
        calls.push_back(c.call);
    auto lines = tree.run(calls);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], cases[i].answer) << cases[i].call["args"].dump();
}

TEST(Skills, PathListsAreUtf8) {
    // The result is either JSON text, with quotes escaped, or an error in place of the whole list
    // when a path is not UTF-8.
    EXPECT_EQ(skills::json_path_list({"/a", "/b\"c"}), "[\"/a\",\"/b\\\"c\"]");
    EXPECT_EQ(skills::json_path_list({"/a\xFF"}),
              std::unexpected(std::string("path contains invalid UTF-8 characters")));
}
