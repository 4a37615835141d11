// The guarded write of an agent configuration and its helpers, over real files in a temporary
// home: digests, backups, permission bits, links and the failures that must leave the file alone.
#include "agents/connect/config_edit.hpp"
#include "agents/connect/cursor.hpp"
#include "base/url.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::read_file;
using test_support::write_file;

namespace fs = std::filesystem;
using namespace vantle::agents::connect;
using namespace std::chrono;
using Kind = AgentConfigError;

// The 07777 mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so
// the result compares directly with an octal literal such as 0644. The call follows links. Because
// st starts zeroed, a failed stat gives 0, which equals no mode expected in these tests.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Directory iteration has no defined order, so the names are sorted before they are compared with
// a literal list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A throwaway home folder with the surroundings that point at it. The two paths below restate
// where each target is expected to live under HOME, so a write that lands elsewhere fails the
// tests.
struct Home {
    test_support::TempDir dir;
    // Only HOME gets an answer, so a CODEX_HOME or XDG_CONFIG_HOME set on the developer's machine
    // cannot lead a write out of the temporary folder. The lambda holds this, so a Home must stay
    // where it was built: a copy would still read the first object's dir.
    Surroundings around{.variable = [this](const char* name) -> std::optional<std::string> {
                            if (std::string_view(name) == "HOME")
                                return dir.path.string();
                            return std::nullopt;
                        },
                        .account_home = [] { return std::optional<std::string>(); }};
    fs::path claude() const { return dir.path / ".config/Claude/claude_desktop_config.json"; }
    fs::path codex() const { return dir.path / ".codex/config.toml"; }
};

// A fixed moment, 09:46:07 UTC on 16 December 2026, so that backup names are known in advance:
// they end in 20261216-094607.
const auto noon = sys_days{2026y / 12 / 16} + 9h + 46min + 7s;

// Runs the guarded write without a port. The digest stands for what the preview saw: an empty
// string claims there was no file, and other text must match the digest of the file as it is now.
base::Result<AgentConfigWriteResult> write(const Home& home, AgentConfigTarget target,
                                           const std::string& digest, bool approve = false,
                                           system_clock::time_point now = noon) {
    return write_agent_config(target, std::nullopt,
                              approve ? merge::ApproveTools::yes : merge::ApproveTools::no, digest,
                              home.around, now);
}

std::string digest_of(const fs::path& path) {
    return config_digest(read_file(path));
}

TEST(ConfigEdit, UtcTimestamp) {
    EXPECT_EQ(utc_timestamp(noon), "20261216-094607");
    // A moment before 1970 is held at the epoch: five seconds earlier still prints as
    // 19700101-000000.
    EXPECT_EQ(utc_timestamp(system_clock::time_point(-5s)), "19700101-000000");
    EXPECT_EQ(utc_timestamp(system_clock::time_point{}), "19700101-000000");
    // Fractions of a second are cut, not rounded. Rounding 23:59:59.9 up would move the stamp to
    // the next day, 1 March.
    EXPECT_EQ(utc_timestamp(sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 900ms), "20240229-235959");
}

TEST(ConfigEdit, FreeSiblingPath) {
    test_support::TempDir dir;
    auto file = (dir.path / "config.toml").string();
    // With nothing in the way the plain suffix is used. Numbering starts at -2, which is why the
    // names taken below are .bak, .bak-2 and .bak-3, leaving .bak-4.
    EXPECT_EQ(free_sibling_path(file, ".bak"), file + ".bak");
    write_file(file + ".bak", "x");
    write_file(file + ".bak-2", "x");
    // A dangling link counts as taken: nothing is ever created through a planted link.
    fs::create_symlink(dir.path / "nowhere", file + ".bak-3");
    EXPECT_EQ(free_sibling_path(file, ".bak"), file + ".bak-4");
}

// A regular file cannot be renamed over a directory, so the replacement fails at its last step,
// once the temporary has its text. The temporary must then be removed and the directory left in
// place.
TEST(ConfigEdit, ReplaceFileFailureLeavesNoTemporary) {
    test_support::TempDir dir;
    fs::create_directories(dir.path / "target");
    auto temporary = (dir.path / "target.tmp").string();
    auto replaced = replace_file(temporary, "text", (dir.path / "target").string());
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "Is a directory");
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::is_directory(dir.path / "target"));
}

TEST(ConfigEdit, NewFileGetsFoldersAndUmaskMode) {
    Home home;
    // The umask belongs to the whole process, so it is put back before the first assertion: a
    // failing ASSERT returns at once and would leave it changed for later tests.
    auto old_mask = ::umask(022);
    // The home is empty here, so the write has to create .config and Claude as well as the file.
    // There is no old text, hence no backup.
    auto written = write(home, AgentConfigTarget::ClaudeDesktop, "");
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->path, home.claude().string());
    EXPECT_FALSE(written->backup);
    // A new file gets 0666 less the umask: 0666 & ~022 = 0644.
    EXPECT_EQ(mode_of(home.claude()), 0644u);
    auto document = nlohmann::json::parse(read_file(home.claude()));
    EXPECT_TRUE(document["mcpServers"].contains("vantle"));
}

TEST(ConfigEdit, PrivateFileAndBackupStayPrivate) {
    Home home;
    // A comment and another server's key, both of which the merge has to carry over byte for byte.
    const std::string old_text = "# keep me\n[mcp_servers.other.env]\nAPI_KEY = \"sekrit\"\n";
    write_file(home.codex(), old_text, 0600);
    auto written = write(home, AgentConfigTarget::Codex, digest_of(home.codex()), true);
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_TRUE(written->backup);
    EXPECT_EQ(*written->backup, home.codex().string() + ".korvelan-backup-20261216-094607");
    EXPECT_EQ(read_file(*written->backup), old_text);
    // The backup holds the same key as the original, so it must not be more readable than the 0600
    // file it copies.
    EXPECT_EQ(mode_of(*written->backup), 0600u);
    EXPECT_EQ(mode_of(home.codex()), 0600u);
    auto text = read_file(home.codex());
    // The new entry goes after the old text, which stays as an untouched prefix, comment included.
    EXPECT_TRUE(text.starts_with(old_text)) << text;
    EXPECT_NE(text.find("[mcp_servers.vantle]"), std::string::npos);
    // The exact listing also proves that no temporary is left beside the two files.
    EXPECT_EQ(names_in(home.codex().parent_path()),
              (std::vector<std::string>{"config.toml", "config.toml.korvelan-backup-20261216-094607"}));
}

// Both writes use the same instant, so their backups want the same name. The second must take the
// -2 suffix and not overwrite the first.
TEST(ConfigEdit, SecondBackupInTheSameSecond) {
    Home home;
    write_file(home.claude(), "{}\n");
    ASSERT_TRUE(write(home, AgentConfigTarget::ClaudeDesktop, digest_of(home.claude())));
    // A different port makes a different text, so the second write really writes.
    auto second = write_agent_config(AgentConfigTarget::ClaudeDesktop, 7600, merge::ApproveTools::no,
                                     digest_of(home.claude()), home.around, noon);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second->backup, home.claude().string() + ".korvelan-backup-20261216-094607-2");
}

TEST(ConfigEdit, UnchangedFileIsNotTouched) {
    Home home;
    ASSERT_TRUE(write(home, AgentConfigTarget::ClaudeDesktop, ""));
    // Moving the time back an hour makes any rewrite visible, even where file times are coarse. It
    // is then read back, since the file system may have rounded the value that was set.
    fs::last_write_time(home.claude(), fs::file_time_type::clock::now() - 1h);
    auto before = fs::last_write_time(home.claude());
    // The same target and port give the same text, so the call succeeds without writing: no
    // backup, no new file time and no temporary.
    auto again = write(home, AgentConfigTarget::ClaudeDesktop, digest_of(home.claude()));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->backup);
    EXPECT_EQ(fs::last_write_time(home.claude()), before);
    EXPECT_EQ(names_in(home.claude().parent_path()), std::vector<std::string>{"claude_desktop_config.json"});
}

// Renaming a temporary over the link would replace it with a regular file and cut it off from the
// dotfiles folder. The write has to resolve the link first and replace the file behind it.
TEST(ConfigEdit, LinkStaysALink) {
    Home home;
    write_file(home.dir.path / "dotfiles/claude.json", "{}\n");
    fs::create_directories(home.claude().parent_path());
    fs::create_symlink(home.dir.path / "dotfiles/claude.json", home.claude());
    auto written = write(home, AgentConfigTarget::ClaudeDesktop, digest_of(home.claude()));
    ASSERT_TRUE(written) << written.error().message;
    // The result names the path the user knows, the link, while the backup lies beside the real
    // file.
    EXPECT_EQ(written->path, home.claude().string());
    EXPECT_TRUE(fs::is_symlink(home.claude()));
    EXPECT_EQ(*written->backup,
              (home.dir.path / "dotfiles/claude.json.korvelan-backup-20261216-094607").string());
    EXPECT_NE(read_file(home.dir.path / "dotfiles/claude.json").find("vantle"), std::string::npos);
}

// A write killed part way, the way a crash or a kill would end it: the file-size limit makes
// the kernel end the child with SIGXFSZ at the first write past it, so the cut falls at an
// exact byte, in the backup or in the new file's temporary.
TEST(ConfigEdit, KilledWriteLeavesNoCutBackupAndItsTemporariesGoAtTheNextWrite) {
    // Where the cut falls: with backup_whole false the child dies while copying the old text, with
    // true it dies after the backup is complete.
    struct Case {
        const char* name;
        bool backup_whole;
    };
    for (const auto& c :
         {Case{"killed while copying the backup", false}, Case{"killed while writing the new file", true}}) {
        Home home;
        const std::string old_text =
            "# " + std::string(4000, 'x') + "\n[mcp_servers.other.env]\nAPI_KEY = \"sekrit\"\n";
        // The original is 0644 and the child's umask is 022, so the 0600 expected of the leftovers
        // below cannot come from either of them.
        write_file(home.codex(), old_text, 0644);
        auto folder = home.codex().parent_path();
        // The limit holds for each file separately. The old text is 4046 bytes: a limit of 2023
        // stops the backup half way, while 4047 lets the whole backup through and stops the new
        // text, which is longer.
        rlim_t limit = c.backup_whole ? old_text.size() + 1 : old_text.size() / 2;
        // The write runs in a child so that the signal and the size limit do not hit the test
        // program itself.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The default action is restored because an ignored SIGXFSZ would make the write fail with
        // an error and not kill the child. A write that is never cut reaches _exit(0), which the
        // parent's check for the signal reports. _exit also keeps the child from unwinding into
        // the rest of the tests.
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_DFL);
            ::umask(022);
            // Soft and hard limit are both lowered, for this child alone.
            rlimit fsize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fsize);
            (void)write(home, AgentConfigTarget::Codex, config_digest(old_text));
            ::_exit(0);
        }
        int status = 0;
        // Waiting also reaps the child. Until then its pid would still name a process, and the
        // later write could take the leftovers for work in progress.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << c.name << " " << status;

        const std::string backup_name = "config.toml.korvelan-backup-20261216-094607";
        // Temporaries carry the pid of their writer. Only the start of the name is compared, so a
        // further suffix is allowed.
        const std::string dead_prefix = fmt::format("config.toml.korvelan-{}.tmp", child);
        size_t left = 0;
        for (const auto& name : names_in(folder)) {
            if (name == "config.toml")
                continue;
            // The final backup name may appear only with the full old text behind it. A copy that
            // was cut must still be under its temporary name.
            if (name == backup_name) {
                EXPECT_TRUE(c.backup_whole) << c.name;
                EXPECT_EQ(read_file(folder / name), old_text) << c.name;
                continue;
            }
            EXPECT_TRUE(name.starts_with(dead_prefix)) << c.name << ": " << name;
            // Whatever a kill leaves holds the user's keys: readable by the owner alone.
            EXPECT_EQ(mode_of(folder / name), 0600u) << c.name << ": " << name;
            ++left;
        }
        // Exactly one leftover in both cases: the cut backup in the first, the cut new file in the
        // second.
        EXPECT_EQ(left, 1u) << c.name;
        EXPECT_EQ(fs::exists(folder / backup_name), c.backup_whole) << c.name;
        EXPECT_EQ(read_file(home.codex()), old_text) << c.name;

        // A temporary of a process that still runs is another write in progress: it stays.
        auto live = folder / fmt::format("config.toml.korvelan-{}.tmp", ::getpid());
        write_file(live, "in progress", 0600);
        // The pid is dead but the name belongs to another file. Cleaning up must match both the
        // configuration's name and a dead writer.
        auto other_file = folder / fmt::format("other.toml.korvelan-{}.tmp", child);
        write_file(other_file, "not ours to judge", 0600);
        // The kill left the configuration untouched, so the digest of the old text is still
        // accepted.
        auto written = write(home, AgentConfigTarget::Codex, config_digest(old_text));
        ASSERT_TRUE(written) << c.name << ": " << written.error().message;
        EXPECT_NE(read_file(home.codex()).find("[mcp_servers.vantle]"), std::string::npos);
        for (const auto& name : names_in(folder))
            EXPECT_FALSE(name.starts_with(dead_prefix)) << c.name << ": " << name;
        EXPECT_TRUE(fs::exists(live)) << c.name;
        EXPECT_TRUE(fs::exists(other_file)) << c.name;
    }
}

// The new file's temporary is created private and gets the file's own bits only before the
// rename: a new file still gets 0666 less the umask, an existing one keeps its bits.
TEST(ConfigEdit, TemporaryIsPrivateUntilItTakesTheFilesBits) {
    // The three masks give 0666, 0644 and 0600.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        Home home;
        auto old_mask = ::umask(mask);
        auto written = write(home, AgentConfigTarget::ClaudeDesktop, "");
        ::umask(old_mask);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(mode_of(home.claude()), 0666u & ~mask) << mask;
    }
    Home home;
    write_file(home.claude(), "{}\n", 0640);
    // With no umask a file treated as new would come out as 0666, so 0640 can only come from the
    // existing file.
    auto old_mask = ::umask(0);
    auto written = write(home, AgentConfigTarget::ClaudeDesktop, digest_of(home.claude()));
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(mode_of(home.claude()), 0640u);
    EXPECT_EQ(mode_of(*written->backup), 0640u);
}

// Every refusal leaves the folder exactly as it was.
TEST(ConfigEdit, RefusalsChangeNothing) {
    // The steps are functions because each case gets its own Home. An empty message means that the
    // wording comes from the system, and only the Io kind is checked.
    struct Case {
        const char* name;
        std::function<void(const Home&)> prepare;
        std::function<std::string(const Home&)> digest;
        AgentConfigTarget target;
        std::string message;
    };
    const std::string changed = "The file changed since the preview. Look at the change again.";
    const std::string existing = "{\"a\": 1}\n";
    auto put = [&](const Home& home) { write_file(home.claude(), existing); };
    const Case cases[] = {
        {"edited after the preview", put, [](const Home&) { return config_digest(std::string("{}\n")); },
         AgentConfigTarget::ClaudeDesktop, changed},
        {"deleted after the preview",
         [](const Home& home) { fs::create_directories(home.claude().parent_path()); },
         [&](const Home&) { return config_digest(existing); }, AgentConfigTarget::ClaudeDesktop, changed},
        {"created after a preview that saw none", put, [](const Home&) { return std::string(); },
         AgentConfigTarget::ClaudeDesktop, changed},
        {"upper-case digest", put,
         [&](const Home&) {
             // Digests are compared as exact text, so the right digest in capitals is refused like
             // a wrong one.
             auto digest = config_digest(existing);
             std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
             return digest;
         },
         AgentConfigTarget::ClaudeDesktop, changed},
        {"not JSON", [](const Home& home) { write_file(home.claude(), "{,}"); },
         [](const Home& home) { return digest_of(home.claude()); }, AgentConfigTarget::ClaudeDesktop,
         "The file is not valid JSON, so Vantle left it alone."},
        {"a FIFO at the path",
         [](const Home& home) {
             // A plain open of a FIFO without a writer would hang, so the refusal has to come
             // without waiting for one.
             fs::create_directories(home.claude().parent_path());
             ::mkfifo(home.claude().c_str(), 0600);
         },
         [](const Home&) { return std::string(); }, AgentConfigTarget::ClaudeDesktop, ""},
        {"the folder cannot be created",
         [](const Home& home) { write_file(home.dir.path / ".codex", "a file"); },
         [](const Home&) { return std::string(); }, AgentConfigTarget::Codex, ""},
        {"new text over the limit",
         [](const Home& home) {
             // The wrapper adds 12 characters to the padding, which leaves the old text 28 bytes
             // under the limit. It can be read, and only the added entry takes the new text over.
             std::string pad(config_text_limit - 40, 'x');
             write_file(home.claude(), "{\"pad\": \"" + pad + "\"}\n");
         },
         [](const Home& home) { return digest_of(home.claude()); }, AgentConfigTarget::ClaudeDesktop,
         "The file is larger than a settings file should be."},
    };
    for (const auto& c : cases) {
        Home home;
        c.prepare(home);
        // Maps each path to its content, so an extra backup, temporary or folder shows up as well
        // as a changed file. Entries that are not regular files are recorded as empty, since
        // reading the FIFO would block.
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(home.dir.path))
            before[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path()) : "";
        // The digest is worked out after prepare has run, because some cases take it from the file
        // just made.
        auto written = write(home, c.target, c.digest(home));
        ASSERT_FALSE(written) << c.name;
        if (!c.message.empty())
            EXPECT_EQ(written.error().message, c.message) << c.name;
        else
            EXPECT_EQ(written.error().kind, Kind::Io) << c.name;
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(home.dir.path))
            after[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path()) : "";
        EXPECT_EQ(before, after) << c.name;
    }
}

// A preview describes two possible results, with tools approved and with approval asked each time.
// After an approved write the first equals the file, while the second would still change it, so
// the outcome as a whole is a change.
TEST(ConfigEdit, PreviewOfCodexWithApprovalAlreadyWritten) {
    Home home;
    ASSERT_TRUE(write(home, AgentConfigTarget::Codex, "", true));
    auto preview = preview_agent_config(AgentConfigTarget::Codex, std::nullopt, home.around);
    ASSERT_TRUE(preview);
    const auto& outcome = (*preview)["outcome"];
    EXPECT_EQ(outcome["kind"], "change");
    EXPECT_TRUE(outcome["approvesAlready"]);
    EXPECT_TRUE(outcome["approved"]["unchanged"]);
    EXPECT_FALSE(outcome["asked"]["unchanged"]);
    // The preview hands out the digest that the guarded write will compare.
    EXPECT_EQ((*preview)["digest"], digest_of(home.codex()));
}

// A file that cannot be merged is still a successful preview: the refusal is part of the outcome,
// not an error of the call.
TEST(ConfigEdit, PreviewRefusals) {
    Home home;
    write_file(home.claude(), "not json");
    auto preview = preview_agent_config(AgentConfigTarget::ClaudeDesktop, std::nullopt, home.around);
    ASSERT_TRUE(preview);
    EXPECT_EQ((*preview)["outcome"].dump(), R"({"kind":"refused","reason":"malformed"})");
    EXPECT_EQ((*preview)["exists"], true);
}

TEST(CursorLink, ConfigurationAndEncoding) {
    EXPECT_EQ(cursor_install_base.size(), 46u);
    EXPECT_EQ(cursor_config_text("/opt/app/vantle", 7600),
              R"({"command":"/opt/app/vantle","args":["mcp","--port","7600"]})");
    // Port 0 is treated like no port, so the --port argument is left out.
    EXPECT_EQ(cursor_config_text("/opt/app/vantle", 0), R"({"command":"/opt/app/vantle","args":["mcp"]})");
    EXPECT_EQ(cursor_config_text("/opt/a\"b\\c", std::nullopt),
              R"({"command":"/opt/a\"b\\c","args":["mcp"]})");
    // Executable names chosen so that the Base64 text holds "+", "/" and "=".
    for (std::string exe : {"/opt/app/vantle", "/opt/\xC3\xBF\xC3\xBE/v", "/x?>", "/a"}) {
        auto link = cursor_install_link(exe, 7600);
        const std::string head = std::string(cursor_install_base) + "?name=vantle&config=";
        ASSERT_TRUE(link.starts_with(head));
        auto encoded = link.substr(head.size());
        // These characters must be percent-encoded: in form data a bare plus sign would be read
        // back as a space.
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
        auto pairs = base::url::parse_form_urlencoded("config=" + encoded);
        ASSERT_EQ(pairs.size(), 1u);
        // Padded Base64 has a length divisible by four, so a padding sign lost on the way through
        // the link would show here.
        EXPECT_EQ(pairs[0].second.size() % 4, 0u);
    }
    // Form rules, not general URL rules: a space becomes a plus sign and the tilde is encoded,
    // while the star, hyphen, dot and underscore stay.
    EXPECT_EQ(base::url::form_urlencode("a+b/c= d*-._~"), "a%2Bb%2Fc%3D+d*-._%7E");
}

} // namespace
