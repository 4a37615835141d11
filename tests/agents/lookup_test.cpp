// Program lookup, npm's global folder and the shared npm folder, over temporary folders with
// real executables and real child processes. Each test runs in a process of its own, so a test
// may set HOME, PATH and the current folder for itself.
#include "agents/lookup/discover.hpp"
#include "agents/lookup/npm.hpp"
#include "agents/lookup/program.hpp"
#include "context/generated_tables.hpp"
#include "host/program_lookup.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using test_support::write_file;
using test_support::write_program;

namespace fs = std::filesystem;
namespace lookup = vantle::agents::lookup;
namespace host = vantle::host;
using std::nullopt;
using std::optional;
using std::string;

void set_env(const char* name, const optional<string>& value) {
    // nullopt removes the variable, which is not the same as an empty value. The environment
    // belongs to the whole process, so call this before starting threads that read it.
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

TEST(SplitSearchPath, Table) {
    // Empty parts are kept since a lookup reads them as the current folder: "/usr/bin::/bin:"
    // gives four parts, two of them empty, and empty text gives one part, not zero. Repeats stay
    // too.
    const std::pair<string, std::vector<string>> cases[] = {
        {"", {""}},
        {"/usr/bin::/bin:", {"/usr/bin", "", "/bin", ""}},
        {":a", {"", "a"}},
        {"a:", {"a", ""}},
        {"/x:/x", {"/x", "/x"}},
    };
    for (const auto& [text, folders] : cases)
        EXPECT_EQ(lookup::split_search_path(text), folders) << text;
}

TEST(PathResolveAgainst, Table) {
    struct Case {
        string path, base, expected;
    };
    // An absolute path comes back without the base. Otherwise empty and "." parts go and the rest
    // is joined, so "./a//b/" against /base becomes /base/a/b. A ".." stays as written, because
    // behind a link it need not lead to the parent the text suggests. With an empty base the
    // result stays relative.
    const Case cases[] = {
        {"/opt/x", "/base", "/opt/x"},
        {"./a//b/", "/base", "/base/a/b"},
        {"../x", "/base", "/base/../x"},
        {"", "/base", "/base"},
        {"a", "/base", "/base/a"},
        {"a", "/base/", "/base/a"},
        {"a", "", "a"},
        {"/opt/x", "", "/opt/x"},
        {"./a//b/", "", "a/b"},
        {"../x", "/base/", "/base/../x"},
        {"", "", ""},
        {"./.", "/base", "/base"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup::path_resolve_against(c.path, c.base), c.expected)
            << c.path << " against " << c.base;
}

TEST(FilterEnvPairs, OverridesReplaceAndRemove) {
    const std::vector<host::EnvPair> pairs = {{"HOME", "/home/u"},
                                              {"PATH", "/app/bin:/usr/bin"},
                                              {"LD_LIBRARY_PATH", "/app/lib"},
                                              {"\xFFPATH", "x"}};
    // A value replaces the variable in its old place and an empty value removes it, as for
    // LD_LIBRARY_PATH. The name that is not UTF-8 is passed on with its value x, even though an
    // override names it.
    const std::map<string, string> overrides = {
        {"PATH", "/usr/bin"}, {"LD_LIBRARY_PATH", ""}, {"\xFFPATH", ""}};
    EXPECT_EQ(host::filter_env_pairs(pairs, overrides),
              (std::vector<host::EnvPair>{{"HOME", "/home/u"}, {"PATH", "/usr/bin"}, {"\xFFPATH", "x"}}));
    EXPECT_EQ(host::filter_env_pairs(pairs, {}), pairs);
}

// A tree with one program in several shapes, the test process inside it.
struct Tree {
    test_support::TempDir dir;
    Tree() {
        write_program(dir.path / "a/tool");
        write_program(dir.path / "b/tool");
        write_program(dir.path / "bin/tool");
        write_program(dir.path / "tool");
        write_program(dir.path / "home/bin/tool");
        write_program(dir.path / "real/target");
        fs::create_directories(dir.path / "link");
        fs::create_symlink(dir.path / "real/target", dir.path / "link/tool");
        write_file(dir.path / "plain/tool", "#!/bin/sh\n", 0644);
        fs::create_directories(dir.path / "folder/tool");
        fs::create_directories(dir.path / "dangling");
        fs::create_symlink(dir.path / "missing", dir.path / "dangling/tool");
        fs::current_path(dir.path);
    }
};

TEST(FindExecutable, Table) {
    Tree tree;
    const string t = tree.dir.path.string();
    struct Case {
        const char* what;
        string name, search, base;
        optional<string> home; // HOME; nullopt unsets it
        optional<string> expected;
    };
    // A name with a slash skips the search text and is resolved against the base, while a relative
    // entry of the search text is tried against the current folder, so "bin" is found though the
    // base is /nowhere. The result keeps the entry's spelling: "bin/tool", or plain "tool" for an
    // empty entry. Files without the execute bit, dangling links and folders do not stop the
    // search; it goes on to b. An empty HOME counts like an unset one, and "~user" is not
    // expanded.
    const Case cases[] = {
        {"earlier folder wins", "tool", t + "/a:" + t + "/b", "/", nullopt, t + "/a/tool"},
        {"link path returned", "tool", t + "/link", "/", nullopt, t + "/link/tool"},
        {"not executable, dangling link and folder skipped", "tool",
         t + "/plain:" + t + "/dangling:" + t + "/folder:" + t + "/b", "/", nullopt, t + "/b/tool"},
        {"none of them", "tool", t + "/plain:" + t + "/dangling:" + t + "/folder", "/", nullopt, nullopt},
        {"trailing slash never matches a file", "tool/", t + "/a", "/", nullopt, nullopt},
        {"empty name", "", t + "/a", "/", nullopt, nullopt},
        {"./tool against the base", "./tool", t + "/a", t + "/bin", nullopt, t + "/bin/tool"},
        {"bin/tool against the base", "bin/tool", t + "/a", t, nullopt, t + "/bin/tool"},
        {"absolute name tested as is", t + "/b/tool", t + "/a", "/nowhere", nullopt, t + "/b/tool"},
        {"path name missing under the base", "bin/tool", t + "/a", "/nowhere", nullopt, nullopt},
        {"empty PATH entry is the current folder", "tool", t + "/none::", "/", nullopt, "tool"},
        {"empty PATH text is the current folder", "tool", "", "/", nullopt, "tool"},
        {"relative entry against the current folder", "tool", "bin", "/nowhere", nullopt, "bin/tool"},
        {"~/bin with HOME", "tool", "~/bin", "/", t + "/home", t + "/home/bin/tool"},
        {"~ alone with HOME", "target", "~", "/", t + "/real", t + "/real/target"},
        {"~/bin with HOME unset", "tool", "~/bin", "/", nullopt, nullopt},
        {"~/bin with HOME empty", "tool", "~/bin", "/", "", nullopt},
        {"~user/bin not expanded", "tool", "~user/bin", "/", t + "/home", nullopt},
    };
    for (const auto& c : cases) {
        set_env("HOME", c.home);
        EXPECT_EQ(lookup::find_executable(c.name, c.search, c.base), c.expected) << c.what;
        EXPECT_EQ(host::find_program(c.name, c.search, c.base), c.expected) << c.what;
    }
    // Unexpanded, "~/bin" is a relative folder under the current one.
    write_program(tree.dir.path / "~/bin/tool");
    // ~/bin/tool is written only after the table has run; earlier it would have been found under
    // the current folder in the cases with HOME unset or empty.
    set_env("HOME", nullopt);
    EXPECT_EQ(lookup::find_executable("tool", "~/bin", "/"), "~/bin/tool");
    EXPECT_EQ(lookup::expand_home("tool", "~/bin/"), "~/bin/tool");
    set_env("HOME", "/home/u/");
    EXPECT_EQ(lookup::expand_home("tool", "~/bin/../x/"), "/home/u/bin/../x/tool");
    EXPECT_EQ(lookup::expand_home("tool", ""), "tool");
}

TEST(SearchPath, ProcessPath) {
    set_env("APPDIR", nullopt);
    set_env("PATH", "/usr/bin:/bin");
    EXPECT_EQ(lookup::search_path(), "/usr/bin:/bin");
    // One bad byte makes the whole value unusable: /usr/bin is lost with it, and the answer is the
    // same as for an unset PATH.
    set_env("PATH", "/usr/bin:/b\xFFin");
    EXPECT_EQ(lookup::search_path(), "");
    set_env("PATH", nullopt);
    EXPECT_EQ(lookup::search_path(), "");
}

TEST(SearchPath, AppImageCleaningEmptiedIt) {
    test_support::TempDir dir;
    set_env("APPDIR", dir.path.string());
    set_env("PATH", dir.path.string() + "/usr/bin");
    EXPECT_EQ(lookup::search_path(), "");
}

TEST(IsExecutable, Edges) {
    test_support::TempDir dir;
    write_program(dir.path / "tool");
    EXPECT_TRUE(lookup::is_executable((dir.path / "tool").string()));
    // The length 2 keeps the NUL byte in the string. As a C string the path would end at that byte
    // and name the tool that exists, so it has to be refused before it gets that far.
    EXPECT_FALSE(lookup::is_executable(string((dir.path / "tool").string()) + string("\0x", 2)));
    EXPECT_FALSE(lookup::is_executable("/dev/null"));
    EXPECT_FALSE(lookup::is_executable(dir.path.string()));
    // Longer than the system takes: refused by the system, not cut short.
    EXPECT_FALSE(lookup::is_executable(string(5000, '/') + "bin/sh"));
    // A run of slashes counts as one, so this is /bin/sh. It shows that the 5000 slashes above
    // fail by length, being over Linux's limit of 4096 bytes.
    EXPECT_TRUE(lookup::is_executable(string(100, '/') + "bin/sh"));
}

TEST(PathAbsolute, Table) {
    test_support::TempDir dir;
    fs::current_path(dir.path);
    const string cwd = fs::current_path().string();
    // Exactly two leading slashes stay, as POSIX lets them have a meaning of their own, while
    // three or more become one. Inner empty parts and "." go, ".." stays, and a slash at the end
    // is kept, unlike in path_resolve_against.
    const std::pair<string, string> cases[] = {
        {"//x", "//x"},      {"///x", "/x"},
        {"./a", cwd + "/a"}, {"a/./b/../c", cwd + "/a/b/../c"},
        {"/a//b/", "/a/b/"}, {"/", "/"},
        {"a/", cwd + "/a/"}, {".", cwd},
        {"/a/./b", "/a/b"},  {"//x//y/", "//x/y/"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(host::path_absolute(path), expected) << path;
    EXPECT_FALSE(host::path_absolute(string()).has_value());
    // A failure may be passed in place of a path and comes out unchanged, so calls can be chained
    // without a check between them.
    EXPECT_EQ(host::path_absolute(base::fail("earlier")), std::unexpected(string("earlier")));
}

TEST(PathAbsolute, DeletedCurrentFolder) {
    test_support::TempDir dir;
    fs::create_directories(dir.path / "gone");
    fs::current_path(dir.path / "gone");
    // Linux lets a process's current folder be removed; asking for its path then fails. Only a
    // relative path needs it, so /x still works.
    fs::remove(dir.path / "gone");
    auto result = host::path_absolute(string("a"));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("No such file or directory"), string::npos) << result.error();
    EXPECT_EQ(host::path_absolute(string("/x")), "/x");
}

TEST(NpmGlobalPrefix, StubOutputs) {
    test_support::TempDir dir;
    struct Case {
        const char* what;
        string script;
        optional<string> expected;
    };
    // Only the first line counts, with white space cut off both ends, so a blank first line gives
    // none even if a path follows. The exit code does not matter, but bytes that are not UTF-8
    // spoil the line. One stub echoes its arguments and PATH to show that it is run as `prefix
    // --global` with the search path it was given.
    const Case cases[] = {
        {"plain line", "printf '/usr/local\\n'", "/usr/local"},
        {"CRLF", "printf '/opt/n\\r\\n'", "/opt/n"},
        {"spaces around", "printf '  /opt/n \\t\\n'", "/opt/n"},
        {"leading blank line", "printf '\\n/opt/n\\n'", nullopt},
        {"no newline", "printf '/opt/n'", "/opt/n"},
        {"prints after a while", "/bin/sleep 0.2; printf '/opt/n\\n'", "/opt/n"},
        {"exit 1 with a path", "printf '/opt/n\\n'; exit 1", "/opt/n"},
        {"not UTF-8", "printf '/opt/\\377\\n'", nullopt},
        {"nothing", "exit 0", nullopt},
        {"arguments and PATH", "printf '%s %s %s\\n' \"$1\" \"$2\" \"$PATH\"", "prefix --global /p:/q"},
        {"stderr is not read", "echo /err >&2", nullopt},
    };
    for (const auto& c : cases) {
        // PATH inside the stub is /p:/q, so the scripts keep to shell built-ins and to full paths
        // such as /bin/sleep.
        write_program(dir.path / "npm", "#!/bin/sh\n" + c.script + "\n");
        EXPECT_EQ(lookup::npm_global_prefix((dir.path / "npm").string(), "/p:/q"), c.expected) << c.what;
    }
    EXPECT_EQ(lookup::npm_global_prefix((dir.path / "missing").string(), ""), nullopt);
}

TEST(NpmGlobalBin, Table) {
    test_support::TempDir dir;
    const string t = dir.path.string();
    set_env("HOME", t + "/home");
    fs::create_directories(dir.path / "home/n/bin");
    fs::create_directories(dir.path / "home/.npm-global/bin");
    fs::create_directories(dir.path / "plain/bin");
    write_file(dir.path / "filebin/bin", "");
    fs::create_directories(dir.path / "real");
    fs::create_directories(dir.path / ".dotted/target");
    fs::create_directory_symlink(dir.path / ".dotted/target", dir.path / ".dotted/bin");
    // A bin folder is not enough: plain has one and is still refused, because only certain places
    // are accepted. They are matched by whole folder names, so /usr/localx is not taken for
    // /usr/local. Whether /usr/local/bin exists depends on the machine, so that expectation is
    // worked out at run time.
    const std::pair<string, optional<string>> cases[] = {
        {"/usr/local", fs::is_directory("/usr/local/bin") ? optional<string>("/usr/local/bin") : nullopt},
        {"/usr/local/", fs::is_directory("/usr/local/bin") ? optional<string>("/usr/local/bin") : nullopt},
        {"/usr", nullopt},
        {"/usr/localx", nullopt},
        {t + "/home/n", t + "/home/n/bin"},
        {t + "/home/.npm-global", t + "/home/.npm-global/bin"},
        {t + "/.dotted", t + "/.dotted/bin"},
        {t + "/plain", nullopt},
        {t + "/filebin", nullopt},
        {t + "/missing", nullopt},
        {"home/n", nullopt},
        {"", nullopt},
    };
    for (const auto& [prefix, expected] : cases)
        EXPECT_EQ(lookup::npm_global_bin(prefix), expected) << prefix;
}

TEST(DeniedScopePaths, NineFromTheEmbeddedText) {
    auto no_variables = [](const char*) -> optional<string> { return nullopt; };
    const std::vector<string> nine = {"/home/u/Library/LaunchAgents",
                                      "/usr/local",
                                      "/opt/homebrew",
                                      "/home/u/bin",
                                      "/home/u/n",
                                      "/home/u/scoop",
                                      "/opt/local",
                                      "/home/linuxbrew",
                                      "**/.git"};
    EXPECT_EQ(
        lookup::deny_paths_from(vantle::context::tables::default_capability_text, "/home/u", no_variables),
        nine);
    auto windows = [](const char* name) -> optional<string> {
        if (string(name) == "APPDATA")
            return "/d";
        return nullopt;
    };
    auto with_data =
        lookup::deny_paths_from(vantle::context::tables::default_capability_text, nullopt, windows);
    EXPECT_EQ(with_data, (std::vector<string>{"/d/Microsoft/Windows/Start Menu/Programs/Startup",
                                              "/usr/local", "/opt/homebrew", "/d/npm", "/d/nvm", "/d/fnm",
                                              "/opt/local", "/home/linuxbrew", "**/.git"}));
    EXPECT_EQ(lookup::deny_paths_from("{", "/h", no_variables), std::vector<string>{});
    EXPECT_EQ(lookup::deny_paths_from(R"({"permissions": {}})", "/h", no_variables), std::vector<string>{});
    // Odd entries are passed over one by one: a bare string, a path that is a number and the
    // unknown $OTHER do not stop the rest. A relative path is kept as it is, and the deny list of
    // fs:other is not read.
    EXPECT_EQ(
        lookup::deny_paths_from(
            R"({"permissions": ["fs:scope", {"identifier": "fs:scope", "deny": [{"path": "$HOME/x"}, {"path": 1}, "y", {"path": "$OTHER/z"}, {"path": "rel"}]}, {"identifier": "fs:other", "deny": [{"path": "/no"}]}]})",
            "/h", no_variables),
        (std::vector<string>{"/h/x", "rel"}));
}

// An npm stub that counts its runs in `count` and prints `prefix`.
void write_counting_npm(const fs::path& folder, const fs::path& count, const string& prefix) {
    write_program(folder / "npm",
                  "#!/bin/sh\necho run >> '" + count.string() + "'\nsleep 0.3\necho '" + prefix + "'\n");
}

size_t runs(const fs::path& count) {
    std::ifstream in(count);
    size_t lines = 0;
    for (string line; std::getline(in, line);)
        ++lines;
    return lines;
}

TEST(NpmBinCache, SidecarNeverRunsNpmAndTheFirstProgramPathRunsItOnce) {
    test_support::TempDir dir;
    set_env("HOME", (dir.path / "home").string());
    set_env("APPDIR", nullopt);
    const fs::path count = dir.path / "count";
    fs::create_directories(dir.path / ".npmg/bin");
    write_counting_npm(dir.path / "tools", count, (dir.path / ".npmg").string());
    set_env("PATH", (dir.path / "tools").string());
    lookup::NpmBinCache cache;

    auto sidecar = host::program_search_path_sidecar(cache);
    EXPECT_EQ(runs(count), 0u);
    // The outer optional is empty until npm's folder has been looked up; a filled outer one with
    // an empty inner one means that it was looked up and there is none.
    EXPECT_EQ(cache.read(), nullopt);
    EXPECT_EQ(sidecar.find(".npmg"), string::npos) << sidecar;

    string first, second;
    // Both threads may find the cache empty, yet npm must run once and both must get its folder.
    // Each thread writes a string of its own, read only after join, so the test needs no lock.
    std::thread a([&] { first = host::program_search_path(cache); });
    std::thread b([&] { second = host::program_search_path(cache); });
    a.join();
    b.join();
    EXPECT_EQ(runs(count), 1u);
    const string folder = (dir.path / ".npmg/bin").string();
    EXPECT_TRUE(first.ends_with(":" + folder)) << first;
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.read(), optional<optional<string>>(folder));
    EXPECT_TRUE(host::program_search_path_sidecar(cache).ends_with(":" + folder));
    host::program_search_path(cache);
    EXPECT_EQ(runs(count), 1u);
}

TEST(NpmBinCache, NoNpmIsKeptAsNone) {
    test_support::TempDir dir;
    set_env("HOME", (dir.path / "home").string());
    set_env("PATH", (dir.path / "empty").string());
    lookup::NpmBinCache cache;
    host::program_search_path(cache);
    // Written out in full because a plain nullopt would be the empty outer optional, the state
    // before a lookup.
    EXPECT_EQ(cache.read(), optional<optional<string>>(optional<string>()));
}

TEST(NpmBinCache, LookupReplacesAFolderWithNone) {
    test_support::TempDir dir;
    set_env("HOME", (dir.path / "home").string());
    set_env("APPDIR", nullopt);
    set_env("PATH", (dir.path / "empty").string());
    lookup::NpmBinCache cache;
    cache.replace("/somewhere/.npm/bin");
    // A full lookup writes its result over what the cache held, also when it finds none, so a
    // folder that no longer applies goes away.
    auto found = lookup::discover_agents_task(cache);
    EXPECT_EQ(found.accepted_npm_bin, nullopt);
    EXPECT_EQ(cache.read(), optional<optional<string>>(optional<string>()));
}

TEST(NpmGlobalWritable, Walk) {
    test_support::TempDir dir;
    const string t = dir.path.string();
    fs::create_directories(dir.path / "p1/lib/node_modules");
    fs::create_directories(dir.path / "p2/lib");
    write_file(dir.path / "p3/lib/node_modules", "");
    fs::create_directories(dir.path / "p4/lib/node_modules");
    const string leftover = ".korvelan-write-check-" + std::to_string(::getpid());
    write_file(dir.path / "p4/lib/node_modules" / leftover, "");
    // The check uses lib/node_modules, or the nearest folder above it that exists: lib for p2, and
    // also for p3, where node_modules is a file.
    EXPECT_EQ(lookup::npm_global_writable(t + "/p1"), true);
    EXPECT_EQ(lookup::npm_global_writable(t + "/p2"), true);
    EXPECT_EQ(lookup::npm_global_writable(t + "/p3"), true);
    // The check's file name is already taken here, so it answers false and leaves that file in
    // place; it must not remove a file it did not create.
    EXPECT_EQ(lookup::npm_global_writable(t + "/p4"), false);
    EXPECT_TRUE(fs::exists(dir.path / "p4/lib/node_modules" / leftover));
    EXPECT_EQ(lookup::npm_global_writable(t + "/nothing/here"), true); // probes t itself
    for (const char* folder : {"p1/lib/node_modules", "p2/lib", "p3/lib", ""})
        EXPECT_FALSE(fs::exists(dir.path / folder / leftover)) << folder;
    fs::current_path(dir.path);
    // A missing relative prefix gives no answer at all, which is not the same as false.
    EXPECT_EQ(lookup::npm_global_writable("no-such-prefix"), nullopt);
}

} // namespace

namespace {

TEST(NpmGlobalWritable, LookupsAtOnceDoNotSeeEachOthersProbe) {
    test_support::TempDir dir;
    fs::create_directories(dir.path / "p/lib/node_modules");
    const string prefix = (dir.path / "p").string();
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The four threads share one pid, so a file name made of the pid alone is the same for
            // them all. In these 800 calls, a check that met another thread's file would answer
            // false, as with p4 above.
            for (int i = 0; i < 200; ++i)
                if (lookup::npm_global_writable(prefix) != true)
                    ++refused;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(fs::is_empty(dir.path / "p/lib/node_modules"));
}

} // namespace
