// The Software Update window under Xvfb, opened from the editor window of the real program.
#include "python_server.hpp"
#include "signing.hpp"
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

TEST(UpdaterWindow, OpensOnceKeepsItsTitleAndComesBackAfterAClose) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    auto result = test_support::run({std::string(VANTLE_BIN_DIR) + "/vantle-updates-probe"},
                                    {.env = {{"KORVELAN_HOST_PROCESSES", "off"}}, .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    for (const char* name : {"opened", "minimum", "again", "fresh"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ":" << found[name].second;
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

// The stand-in Software Update page under Xvfb, in a program run as a fake AppImage: it
// downloads the offered release with its progress, installs it over APPIMAGE and restarts, which
// is admitted from the "updater" window: the process becomes the new program (here a script that
// notes it ran, without launch arguments).
TEST(UpdaterWindow, DownloadsInstallsAndRestartsIntoTheRelease) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    namespace fs = std::filesystem;
    const fs::path root = home.path();
    const fs::path site = root / "site", appdir = root / "appdir", apps = root / "apps";
    for (const auto& folder : {site / "download", appdir / "usr/bin", apps})
        fs::create_directories(folder);
    const fs::path marker = root / "restarted";
    // The release: a program that says it ran and how many arguments it got, padded to a size
    // that takes many chunks.
    std::string release = "#!/bin/sh\necho \"ran $#\" > '" + marker.string() + "'\nexit 0\n";
    release += "#" + std::string(400 * 1024, 'x') + "\n";
    test_support::write_file(site / "artifact.bin", release);
    test_support::SigningKey key(root);
    test_support::PythonServer server(site);
    nlohmann::json platform = {{"url", server.url("/artifact.bin")},
                               {"signature", key.sign(site / "artifact.bin")}};
    test_support::write_file(
        site / "download/latest.json",
        nlohmann::json{{"version", "99.0.0"},
                       {"platforms", {{"linux-x86_64", platform}, {"linux-aarch64", platform}}}}
            .dump());
    const fs::path appimage = apps / "Vantle.AppImage";
    test_support::write_file(appimage, "old program");
    fs::permissions(appimage, fs::perms(0755));
    const fs::path program = appdir / "usr/bin/vantle-updates-probe";
    std::error_code linked;
    fs::create_hard_link(std::string(VANTLE_BIN_DIR) + "/vantle-updates-probe", program, linked);
    if (linked)
        fs::copy_file(std::string(VANTLE_BIN_DIR) + "/vantle-updates-probe", program);

    auto result = test_support::run(
        {program.string()}, {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                                     {"KORVELAN_SELF_UPDATE", std::nullopt},
                                     {"APPDIR", appdir.string()},
                                     {"APPIMAGE", appimage.string()},
                                     {"VANTLE_UPDATES_PROBE_PAGE", "install.html"},
                                     {"VANTLE_PROBE_UPDATE_ENDPOINT", server.url("/download/latest.json")},
                                     {"VANTLE_PROBE_UPDATE_PUBKEY", key.public_text()},
                                     {"http_proxy", std::nullopt},
                                     {"all_proxy", std::nullopt}},
                             .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("PROBE progress ok " + std::to_string(release.size()) + "/" +
                              std::to_string(release.size())),
              std::string::npos)
        << result.out;
    EXPECT_EQ(test_support::read_file(marker), "ran 0\n");
    EXPECT_EQ(test_support::read_file(appimage), release);
    EXPECT_EQ(fs::status(appimage).permissions(), fs::perms(0755));
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
}
