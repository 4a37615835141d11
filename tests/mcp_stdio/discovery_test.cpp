// Discovery: the file format, the file names, the folder from the environment, the order of
// candidates and the probe, against real files and real loopback sockets.
#include "host/client_token.hpp"
#include "mcp_stdio/discovery.hpp"
#include "support/files.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantle::mcp_stdio::proxy;
namespace fs = std::filesystem;

namespace {

using Listener = test_support::LoopbackListener;

using test_support::TempDir;

// Writes the file and, when `mtime` is not 0, sets its access and modification times to that whole
// second. Tests that depend on age pass explicit times, so their order does not hang on how
// quickly the files were written; 0 keeps the time of the write itself.
void write_file(const fs::path& path, const std::string& text, time_t mtime = 0) {
    test_support::write_file(path, text);
    if (mtime) {
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

// A listening socket on a free loopback port; the probe's handshake completes against it.
uint16_t refused_port() {
    // Binding a listener first yields a port number that was free a moment ago; once the listener
    // is gone, a connection to that number is refused.
    Listener l;
    uint16_t port = l.port;
    return port; // closed when `l` goes
}

// Builds the text of a discovery file in object form. `rest` is pasted in as raw JSON members, so
// it must be valid without a leading comma; live(7600) gives
// {"httpPort":7600,"authRequired":false}.
std::string live(uint16_t port, const std::string& rest = "\"authRequired\":false") {
    return "{\"httpPort\":" + std::to_string(port) + "," + rest + "}";
}

// Sets or removes environment variables for one test and puts them back afterwards.
struct EnvOverride {
    // The old values in the order they were changed; nullopt records that a variable was not set,
    // which differs from being set to an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    EnvOverride(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto [name, value] : values) {
            // The old value is copied into a string before setenv or unsetenv runs, because the
            // pointer from getenv may not stay valid after the environment changes.
            const char* old = getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so one
    // test's folder settings do not reach the next.
    ~EnvOverride() {
        for (auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
};

} // namespace

// Pins the two accepted shapes: an object, whose unknown members are ignored, and an array of two
// to four values in the order port, auth flag, auth token, client token. A null token reads as
// absent. The port must be spelled as a plain integer from 0 to 65535, so 7600.0, 7.6e3, -0 and
// 65536 all fail, as do repeated members, trailing text and a leading byte order mark.
TEST(DiscoveryFile, TextTable) {
    struct Case {
        std::string text;
        std::optional<DiscoveryFile> file;
    } cases[] = {
        {R"({"httpPort":7600,"authRequired":false})", DiscoveryFile{7600, false, {}, {}}},
        {R"({"httpPort":1,"authRequired":true,"authToken":"a","clientToken":"c"})",
         DiscoveryFile{1, true, "a", "c"}},
        {R"({"httpPort":1,"authRequired":true,"authToken":null,"clientToken":null})",
         DiscoveryFile{1, true, {}, {}}},
        {R"({"extra":[1,{"x":2}],"httpPort":65535,"authRequired":true,"extra2":null})",
         DiscoveryFile{65535, true, {}, {}}},
        {R"({"httpPort":0,"authRequired":false})", DiscoveryFile{0, false, {}, {}}},
        {" \n\t[7600, true, \"a\", \"c\"] \n", DiscoveryFile{7600, true, "a", "c"}},
        {"[7600,false]", DiscoveryFile{7600, false, {}, {}}},
        {"[7600,true,null]", DiscoveryFile{7600, true, {}, {}}},
        {"[7600]", std::nullopt},
        {"[7600,true,null,null,null]", std::nullopt},
        {R"({"httpPort":7600,"httpPort":7601,"authRequired":false})", std::nullopt},
        {R"({"httpPort":7600,"authRequired":false,"authRequired":false})", std::nullopt},
        {R"({"httpPort":7600,"authRequired":false} x)", std::nullopt},
        {R"({"httpPort":7600,"authRequired":false}{})", std::nullopt},
        {R"({"httpPort":7600.0,"authRequired":false})", std::nullopt},
        {R"({"httpPort":7.6e3,"authRequired":false})", std::nullopt},
        {R"({"httpPort":-1,"authRequired":false})", std::nullopt},
        {R"({"httpPort":-0,"authRequired":false})", std::nullopt},
        {R"({"httpPort":65536,"authRequired":false})", std::nullopt},
        {R"({"httpPort":"7600","authRequired":false})", std::nullopt},
        {R"({"httpPort":7600,"authRequired":null})", std::nullopt},
        {R"({"httpPort":7600,"authRequired":"true"})", std::nullopt},
        {R"({"httpPort":7600})", std::nullopt},
        {R"({"authRequired":false})", std::nullopt},
        {R"({"httpPort":7600,"authRequired":true,"authToken":5})", std::nullopt},
        {R"({"httpPort":7600,"authRequired":true,"clientToken":false})", std::nullopt},
        {"\xEF\xBB\xBF{\"httpPort\":7600,\"authRequired\":false}", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
        {"7600", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_discovery_file(c.text);
        // This has to be an ASSERT: the comparisons below dereference `c.file`, which is empty for
        // the rejected texts.
        ASSERT_EQ(parsed.has_value(), c.file.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->http_port, c.file->http_port);
            EXPECT_EQ(parsed->auth_required, c.file->auth_required);
            EXPECT_EQ(parsed->auth_token, c.file->auth_token);
            EXPECT_EQ(parsed->client_token, c.file->client_token);
        }
    }
}

// The whole name must match, with case respected: either mcp.json, or mcp- followed by one or more
// digits and .json. Leading zeros are fine, but a sign is not a digit, so mcp-+1.json and
// mcp--1.json fail.
TEST(DiscoveryFile, Names) {
    for (const char* name : {"mcp.json", "mcp-7600.json", "mcp-0001.json", "mcp-1.json"})
        EXPECT_TRUE(is_discovery_file_name(name)) << name;
    for (const char* name : {"mcp-.json", "mcp-12a.json", "mcp.JSON", "mcp-12.json.bak", "mcp-7600a.json",
                             "xmcp.json", "mcp-+1.json", "mcp-12.JSON", "mcp.json.tmp", "mcp--1.json"})
        EXPECT_FALSE(is_discovery_file_name(name)) << name;
}

// Covers what is decided after parsing. Without authRequired the tokens in the file are dropped.
// With it, clientToken wins over authToken, even when it is an empty string; failing that, the
// token is derived from authToken, and with neither the file gives no server. Port 0 parses but is
// refused here, as are a port other than the requested one and text that is not valid UTF-8.
TEST(DiscoveryFile, TokenRulesAndPortFilter) {
    TempDir dir;
    auto path = dir.path / "mcp.json";
    const std::string auth(64, 'a');
    struct Case {
        std::string text;
        std::optional<uint16_t> port;
        std::optional<DiscoveredServer> server;
    } cases[] = {
        {R"({"httpPort":7600,"authRequired":false,"clientToken":"c","authToken":"a"})",
         {},
         DiscoveredServer{7600, {}}},
        {R"({"httpPort":7600,"authRequired":true,"clientToken":"c","authToken":"a"})",
         {},
         DiscoveredServer{7600, "c"}},
        {R"({"httpPort":7600,"authRequired":true,"clientToken":""})", {}, DiscoveredServer{7600, ""}},
        {R"({"httpPort":7600,"authRequired":true,"authToken":")" + auth + "\"}",
         {},
         DiscoveredServer{7600, vantle::host::client_token_for(auth)}},
        {R"({"httpPort":7600,"authRequired":true})", {}, std::nullopt},
        {R"({"httpPort":0,"authRequired":false})", {}, std::nullopt},
        {R"({"httpPort":7600,"authRequired":false})", 7600, DiscoveredServer{7600, {}}},
        {R"({"httpPort":7600,"authRequired":false})", 7601, std::nullopt},
        {"{\"httpPort\":7600,\"authRequired\":false,\"x\":\"\xFF\"}", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the same file, so only its text and the port filter vary.
        write_file(path, c.text);
        auto record = read_discovery_file(path, c.port);
        ASSERT_EQ(record.has_value(), c.server.has_value());
        if (record) {
            EXPECT_EQ(record->server, *c.server);
        }
    }
    EXPECT_FALSE(read_discovery_file(dir.path / "missing.json", std::nullopt));
    EXPECT_FALSE(read_discovery_file(dir.path, std::nullopt)); // a folder
    // A FIFO would block the read forever; it is passed over at once.
    ASSERT_EQ(mkfifo((dir.path / "fifo.json").c_str(), 0600), 0);
    EXPECT_FALSE(read_discovery_file(dir.path / "fifo.json", std::nullopt));
}

TEST(DiscoveryFile, FileOfAnotherUserIsSkipped) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    Listener server;
    auto path = dir.path / "mcp.json";
    write_file(path, live(server.port));
    // Reading the file successfully first shows that its content and mode are acceptable, so the
    // refusal after chown can only come from the owner.
    ASSERT_TRUE(read_discovery_file(path, std::nullopt));
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(read_discovery_file(path, std::nullopt));
    // `server` is still listening, so the result is empty because the file is skipped and not
    // because its port is dead.
    EXPECT_FALSE(discover_server(std::nullopt, {path}));
}

TEST(DiscoveryFile, FilesOthersMayWriteAreSkipped) {
    TempDir dir;
    Listener server;
    const fs::path folder = dir.path / "korvelan";
    fs::create_directories(folder);
    auto path = folder / "mcp.json";
    write_file(path, live(server.port));
    // A file is refused when its group or others may write it: 0660 and 0602 fail, 0644 passes. A
    // folder is refused only when others may write it and the sticky bit is missing, so 0770
    // passes and 0703 fails while 01703 passes. The sticky bit matters because it stops users from
    // replacing entries they do not own.
    const struct {
        mode_t file;
        mode_t folder;
        bool read;
    } cases[] = {{0600, 0700, true},  {0644, 0755, true},  {0400, 0700, true},  {0666, 0700, false},
                 {0660, 0700, false}, {0602, 0700, false}, {0600, 0777, false}, {0600, 0703, false},
                 {0600, 0770, true},  {0600, 01777, true}, {0600, 01703, true}};
    for (const auto& c : cases) {
        // The modes are set with chmod, which the umask does not alter. Every folder mode in the
        // table leaves the owner full access, so the next round can still reach the file.
        ASSERT_EQ(chmod(path.c_str(), c.file), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
        EXPECT_EQ(read_discovery_file(path, std::nullopt).has_value(), c.read)
            << std::oct << c.file << " in " << c.folder;
    }
    chmod(folder.c_str(), 0700);
}

TEST(Discovery, CandidatesForAPortOrTheFolder) {
    TempDir dir;
    for (const char* name : {"mcp.json", "mcp-7600.json", "mcp-7601.json", "mcp-.json", "mcp-12a.json",
                             "mcp.JSON", "mcp-12.json.bak", "mcp-0001.json", "other.json"})
        write_file(dir.path / name, "{}");
    // Port 7600 maps to mcp.json even though mcp-7600.json exists here; other ports map to the
    // file with their number.
    EXPECT_EQ(discovery_candidates(dir.path, 7600), std::vector<fs::path>{dir.path / "mcp.json"});
    EXPECT_EQ(discovery_candidates(dir.path, 7601), std::vector<fs::path>{dir.path / "mcp-7601.json"});
    // No mcp-9.json was written: a candidate for a given port is just a path, and whether it
    // exists is found out when it is read.
    EXPECT_EQ(discovery_candidates(dir.path, 9), std::vector<fs::path>{dir.path / "mcp-9.json"});
    auto listed = discovery_candidates(dir.path, std::nullopt);
    // Compared as sets because the order in which a directory lists its entries is not fixed.
    EXPECT_EQ(std::set<fs::path>(listed.begin(), listed.end()),
              (std::set<fs::path>{dir.path / "mcp.json", dir.path / "mcp-7600.json",
                                  dir.path / "mcp-7601.json", dir.path / "mcp-0001.json"}));
    EXPECT_TRUE(discovery_candidates(dir.path / "missing", std::nullopt).empty());
    // Without a folder there is nothing to build a path from, so even a given port yields no
    // candidates.
    EXPECT_TRUE(discovery_candidates(std::nullopt, 7600).empty());
}

TEST(Discovery, NewestLiveFileWins) {
    TempDir dir;
    Listener older, newer;
    // Taken while `older` and `newer` still hold their ports, so the dead port cannot be the same
    // as either.
    uint16_t dead = refused_port();
    auto a = dir.path / "mcp-1.json", b = dir.path / "mcp-2.json", c = dir.path / "mcp-3.json";
    write_file(a, live(older.port), 1000000);
    write_file(b, live(newer.port), 2000000);
    // Both orders are tried so that the answer must come from the file times and not from the
    // place in the list.
    EXPECT_EQ(discover_server(std::nullopt, {a, b})->port, newer.port);
    EXPECT_EQ(discover_server(std::nullopt, {b, a})->port, newer.port);
    // A newer file whose port refuses is passed over.
    write_file(c, live(dead), 3000000);
    EXPECT_EQ(discover_server(std::nullopt, {c, a, b})->port, newer.port);
    // Equal times keep candidate order.
    write_file(b, live(newer.port), 1000000);
    // Both files now carry time 1000000, so whichever is listed first wins: a's port here, b's on
    // the next line.
    EXPECT_EQ(discover_server(std::nullopt, {a, b})->port, older.port);
    EXPECT_EQ(discover_server(std::nullopt, {b, a})->port, newer.port);
    // The port is the file's, never the digits of its name.
    EXPECT_FALSE(discover_server(std::nullopt, {c}));
    EXPECT_FALSE(discover_server(std::nullopt, {}));
}

TEST(Discovery, ProbeTellsLiveFromRefused) {
    Listener server;
    EXPECT_TRUE(probe_port(server.port, 400));
    EXPECT_FALSE(probe_port(refused_port(), 400));
}

// XDG_RUNTIME_DIR comes first and takes a korvelan folder; HOME and then USERPROFILE take
// .korvelan. An empty XDG_RUNTIME_DIR counts as unset, but an empty HOME does not: it gives the
// relative path .korvelan and USERPROFILE is not consulted. Relative values are used as they
// stand.
TEST(Discovery, FolderFromTheEnvironment) {
    struct Case {
        const char *xdg, *home, *profile;
        std::optional<fs::path> folder;
    } cases[] = {
        {"/run/user/5", "/home/u", nullptr, fs::path("/run/user/5/korvelan")},
        {"relative/run", "/home/u", nullptr, fs::path("relative/run/korvelan")},
        {"", "/home/u", nullptr, fs::path("/home/u/.korvelan")},
        {nullptr, "/home/u", "/profile", fs::path("/home/u/.korvelan")},
        {nullptr, nullptr, "/profile", fs::path("/profile/.korvelan")},
        {nullptr, "", "/profile", fs::path(".korvelan")},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder ? c.folder->string() : "none");
        // A nullptr in the table removes the variable, so unset and empty are tested apart. The
        // override ends with each round, before the next case sets its own.
        EnvOverride env{{"XDG_RUNTIME_DIR", c.xdg}, {"HOME", c.home}, {"USERPROFILE", c.profile}};
        EXPECT_EQ(discovery_folder(), c.folder);
    }
    EnvOverride none{{"XDG_RUNTIME_DIR", nullptr}, {"HOME", nullptr}, {"USERPROFILE", nullptr}};
    EXPECT_FALSE(discover_task(std::nullopt));
}

TEST(Discovery, WholeRunWithAndWithoutAPort) {
    TempDir dir;
    fs::create_directory(dir.path / "korvelan");
    Listener a, b;
    write_file(dir.path / "korvelan" / "mcp.json", live(a.port), 1000000);
    write_file(dir.path / "korvelan" / ("mcp-" + std::to_string(b.port) + ".json"), live(b.port), 2000000);
    // Overriding this one variable is enough, since it takes precedence over HOME and USERPROFILE.
    EnvOverride env{{"XDG_RUNTIME_DIR", dir.path.c_str()}};
    // Both files lead to live listeners, so the later time of b's file decides.
    EXPECT_EQ(discover_task(std::nullopt)->port, b.port);
    EXPECT_EQ(discover_task(b.port)->port, b.port);
    // mcp.json belongs to 7600 only, and its port must then be 7600.
    EXPECT_FALSE(discover_task(7600));
    // The server is live and mcp.json names its port, yet a search by port looks only for the file
    // numbered after it, which was never written.
    EXPECT_FALSE(discover_task(a.port));
}
