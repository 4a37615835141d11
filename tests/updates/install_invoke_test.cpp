// The updater plugin's download and install through the command harness's probe build, as the
// Software Update window calls them: the feed and the release served by Python's http.server on
// 127.0.0.1, the release signed by the real minisign, the harness run as a fake AppImage (a copy
// of it under a temporary APPDIR, with APPIMAGE naming a temporary regular file) and, for the
// refusals, outside one. One call at a time, so the update's rid carries over.
#include "python_server.hpp"
#include "signing.hpp"

#include "base/process.hpp"
#include "support/isolated_home.hpp"
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using test_support::PythonServer;
using test_support::read_file;
using test_support::SigningKey;
using test_support::write_file;

namespace {

// Drives a real download and install from the feed check to the replaced file. A Stage lays out
// the site, the signed artifact, the feed and the old program on disk, then starts a Harness
// process against them. In that process check_for_update must run first: its answer carries the
// rid that the later updater calls name, and a rid from one process means nothing to another. The
// tests then compare three things: the answer, the events collected from the channel, and the
// bytes, mode and neighbours of the installed file.
constexpr auto WATCHDOG = 60s;
const std::string NOT_AN_APPIMAGE = "Vantle can only install updates when it runs as an AppImage.";

struct Answer {
    Json answer;
    std::vector<Json> channel; // what came on channel 1 before the answer
};

// vantle-invoke-probe (or a copy of it) kept running, one call at a time.
class Harness {
  public:
    // The feed address and the public key go in as command line options, so two harnesses on one
    // Stage can differ in program path and environment alone. stderr is kept because call() quotes
    // it when an answer fails to come.
    Harness(const std::string& program, const fs::path& home,
            std::map<std::string, std::optional<std::string>> env, const std::string& feed,
            const std::string& key)
        : m_harness(home, {.program = program,
                           .args = {"--self-update", "on", "--update-endpoint", feed, "--update-pubkey", key},
                           .env = without_outside_settings(std::move(env)),
                           .keep_stderr = true}) {}

    Answer call(const std::string& cmd, const Json& args = Json::object()) {
        Answer out;
        auto exchange = m_harness.call(cmd, args);
        // Keeps the payloads of channel 1 in the order they came, which expect_progress relies on.
        // The number matches the one with_channel puts in the call; other events are dropped.
        for (const auto& line : exchange.events)
            if (line.contains("channel") && line["channel"] == 1 && line.contains("data"))
                out.channel.push_back(line["data"]);
        // A timeout is recorded as a failure without ending the test, and the returned answer
        // stays null, so the caller's own comparison fails as well.
        if (exchange.answer.contains("timeout"))
            ADD_FAILURE() << "no answer to " << cmd << ": " << m_harness.err();
        else
            out.answer = exchange.answer;
        return out;
    }

  private:
    static std::map<std::string, std::optional<std::string>>
    without_outside_settings(std::map<std::string, std::optional<std::string>> env) {
        env["KORVELAN_SELF_UPDATE"] = std::nullopt;
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            env[proxy] = std::nullopt;
        return env;
    }
    test_support::LiveHarness m_harness;
};

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A release on the server, the feed offering it, and a fake AppImage to install it over.
struct Stage {
    // Declared first because the paths and both keys are built from it, and so destroyed last: the
    // server goes before the folder it serves.
    test_support::TempDir dir{"vantle-update-invoke"};
    fs::path site = dir.path / "site";
    fs::path home = dir.path / "home";
    fs::path appdir = dir.path / "appdir";
    fs::path appimage = dir.path / "apps" / "Vantle.AppImage";
    std::string artifact;
    SigningKey key{dir.path, "release"};
    SigningKey other{dir.path, "other"};
    std::unique_ptr<PythonServer> server;

    // The steps depend on each other: the artifact must be on disk before it is signed, and the
    // server must exist before publish() can ask it for addresses. The default size is 716800
    // bytes.
    explicit Stage(size_t size = 700 * 1024) {
        for (const auto& folder : {site / "download", home, appdir / "usr/bin", appimage.parent_path()})
            fs::create_directories(folder);
        artifact = base::crypto::random_bytes(size).value();
        write_file(site / "artifact.bin", artifact);
        write_file(appimage, "old program");
        fs::permissions(appimage, fs::perms(0755));
        server = std::make_unique<PythonServer>(site);
        publish(key.sign(site / "artifact.bin"));
        // The harness as it runs from inside the AppImage's mount.
        const fs::path copy = appdir / "usr/bin/vantle-invoke-probe";
        // A hard link cannot cross file systems, so a build folder on another one falls back to a
        // copy. A symbolic link would resolve to the build folder, which lies outside APPDIR.
        std::error_code linked;
        fs::create_hard_link(std::string(VANTLE_BIN_DIR) + "/vantle-invoke-probe", copy, linked);
        if (linked)
            fs::copy_file(std::string(VANTLE_BIN_DIR) + "/vantle-invoke-probe", copy);
    }
    // Rewrites the feed in place, so a check made afterwards sees the new signature. Both
    // platforms get the same entry, which lets the tests run on either architecture.
    void publish(const std::string& signature) {
        Json platforms = {{"url", server->url("/artifact.bin")}, {"signature", signature}};
        write_file(site / "download/latest.json",
                   Json{{"version", "99.0.0"},
                        {"platforms", {{"linux-x86_64", platforms}, {"linux-aarch64", platforms}}}}
                       .dump());
    }
    Harness inside() {
        return Harness((appdir / "usr/bin/vantle-invoke-probe").string(), home,
                       {{"APPDIR", appdir.string()}, {"APPIMAGE", appimage.string()}},
                       server->url("/download/latest.json"), key.public_text());
    }
    // Differs from inside() in the program's location and in having neither variable; home, feed
    // and key are the same, so a different answer comes from the AppImage test.
    Harness outside() {
        return Harness(std::string(VANTLE_BIN_DIR) + "/vantle-invoke-probe", home,
                       {{"APPDIR", std::nullopt}, {"APPIMAGE", std::nullopt}},
                       server->url("/download/latest.json"), key.public_text());
    }
};

// The expectation alone does not stop the test, but after a refused check "ok" is null and value()
// throws on it, so no later call runs with a made-up rid.
uint32_t offered_rid(Harness& harness) {
    auto checked = harness.call("check_for_update", {{"channel", "stable"}});
    EXPECT_TRUE(checked.answer["ok"].is_object()) << checked.answer;
    return checked.answer["ok"].value("rid", 0u);
}

Json with_channel(uint32_t rid) {
    return {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}};
}

// The progress on the channel: started first with the length, chunks adding up, finished last.
void expect_progress(const std::vector<Json>& events, size_t size) {
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), Json({{"event", "started"}, {"contentLength", size}}));
    EXPECT_EQ(events.back(), Json({{"event", "finished"}}));
    size_t total = 0;
    // Skips the first and last events. With five events, indexes 1, 2 and 3 are chunks; writing
    // the bound as i + 1 avoids subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "progress");
        total += events[i]["chunkLength"].get<size_t>();
    }
    EXPECT_EQ(total, size);
}

mode_t mode_of(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    // Drops the file type bits: a regular file's 0100755 becomes 0755. The struct starts zeroed,
    // so a failed stat gives 0 and matches none of the expected modes.
    return st.st_mode & 07777;
}

} // namespace

TEST(UpdaterPlugin, DownloadAndInstallReplacesTheAppImageWithTheSignedRelease) {
    Stage s;
    auto harness = s.inside();
    uint32_t rid = offered_rid(harness);
    auto done = harness.call("plugin:updater|download_and_install", with_channel(rid));
    EXPECT_EQ(done.answer, Json({{"ok", nullptr}}));
    expect_progress(done.channel, s.artifact.size());
    EXPECT_EQ(read_file(s.appimage), s.artifact);
    EXPECT_EQ(mode_of(s.appimage), 0755u);
    // A single name in the folder shows that no temporary file stayed beside the installed one.
    EXPECT_EQ(names_in(s.appimage.parent_path()), std::set<std::string>{"Vantle.AppImage"});
}

TEST(UpdaterPlugin, DownloadThenInstallAsTwoCallsGivesTheSameResult) {
    Stage s;
    auto harness = s.inside();
    uint32_t rid = offered_rid(harness);
    // Installing too early is refused but does not use up the rid: the same one serves the
    // download and the install that follow.
    EXPECT_EQ(harness.call("plugin:updater|install", with_channel(rid)).answer,
              Json({{"error", "The update has not been downloaded yet."}}));
    auto downloaded = harness.call("plugin:updater|download", with_channel(rid));
    EXPECT_EQ(downloaded.answer, Json({{"ok", nullptr}}));
    expect_progress(downloaded.channel, s.artifact.size());
    EXPECT_EQ(read_file(s.appimage), "old program") << "a download alone installs nothing";
    EXPECT_EQ(harness.call("plugin:updater|install", with_channel(rid)).answer, Json({{"ok", nullptr}}));
    EXPECT_EQ(read_file(s.appimage), s.artifact);
    EXPECT_EQ(mode_of(s.appimage), 0755u);
    EXPECT_EQ(names_in(s.appimage.parent_path()), std::set<std::string>{"Vantle.AppImage"});

    // An unknown id, and one the page has closed.
    EXPECT_EQ(harness.call("plugin:updater|download", with_channel(77)).answer,
              Json({{"error", "resource id 77 is invalid"}}));
    // Closing makes the rid as unknown as 77, even though an install through it has already
    // succeeded.
    EXPECT_EQ(harness.call("plugin:resources|close", {{"rid", rid}}).answer, Json({{"ok", nullptr}}));
    EXPECT_EQ(harness.call("plugin:updater|download_and_install", with_channel(rid)).answer,
              Json({{"error", "resource id " + std::to_string(rid) + " is invalid"}}));
}

TEST(UpdaterPlugin, ATamperedOrForeignReleaseLeavesTheAppImageAsItWas) {
    Stage s;
    struct Case {
        const char* name;
        std::function<void(Stage&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {"tampered",
         [](Stage& s) {
             std::string bytes = s.artifact;
             // Flips one bit at offset 358400 of 716800. The length stays the same, so the refusal
             // must come from the signature and not from a size mismatch.
             bytes[bytes.size() / 2] ^= 1;
             write_file(s.site / "artifact.bin", bytes);
         },
         "The update was refused: the signature does not match the file."},
        {"another key", [](Stage& s) { s.publish(s.other.sign(s.site / "artifact.bin")); },
         "The update was refused: the release was signed with another key."},
    };
    for (const auto& c : cases) {
        // The feed is changed before the check, since the check is what reads the signature. A new
        // harness for each case keeps no update from the case before.
        c.spoil(s);
        auto harness = s.inside();
        uint32_t rid = offered_rid(harness);
        auto done = harness.call("plugin:updater|download_and_install", with_channel(rid));
        EXPECT_EQ(done.answer, Json({{"error", c.message}})) << c.name;
        EXPECT_EQ(read_file(s.appimage), "old program") << c.name;
        EXPECT_EQ(names_in(s.appimage.parent_path()), std::set<std::string>{"Vantle.AppImage"}) << c.name;
        // Puts back both the artifact and the feed, because either one may have been spoiled and
        // the next case must have a single fault.
        write_file(s.site / "artifact.bin", s.artifact);
        s.publish(s.key.sign(s.site / "artifact.bin"));
    }
}

TEST(UpdaterPlugin, OutsideAnAppImageNothingIsDownloadedForAnInstall) {
    Stage s;
    auto harness = s.outside();
    uint32_t rid = offered_rid(harness);
    EXPECT_EQ(harness.call("plugin:updater|download_and_install", with_channel(rid)).answer,
              Json({{"error", NOT_AN_APPIMAGE}}));
    EXPECT_EQ(harness.call("plugin:updater|install", with_channel(rid)).answer,
              Json({{"error", NOT_AN_APPIMAGE}}));
    EXPECT_TRUE(s.server->was_asked_for("/download/latest.json"));
    // This has to be asked before the plain download below, which does fetch the artifact. The
    // line above it shows that the server's record works and that the feed was read.
    EXPECT_FALSE(s.server->was_asked_for("/artifact.bin"));
    // A download alone goes to the cache folder.
    auto downloaded = harness.call("plugin:updater|download", with_channel(rid));
    EXPECT_EQ(downloaded.answer, Json({{"ok", nullptr}}));
    EXPECT_TRUE(s.server->was_asked_for("/artifact.bin"));
}
