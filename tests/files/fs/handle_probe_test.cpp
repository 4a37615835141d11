// File handles and watches from a real page under Xvfb (tests/files/fs/handle_pages): a round
// trip through the page client, a watch, and a reload that closes the page's descriptors, seen
// from outside in /proc/<pid>/fd.
#include "base/process.hpp"
#include "support/isolated_home.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>

namespace fs = std::filesystem;

namespace {

// Whether any descriptor of process `pid` is open on `file`.
bool holds(pid_t pid, const fs::path& file) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", error)) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored) == file)
            return true;
    }
    return false;
}

TEST(FsHandleProbe, AReloadClosesThePagesHandles) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    const fs::path app = home.path() / "data/com.meadowfern.glassriver";
    const fs::path folder = app / "cache/handles";
    fs::create_directories(folder);
    // The folder the page watches is granted as a restored file grant.
    std::ofstream(app / "file-grants.json")
        << nlohmann::json::array({folder.string() + std::string(1, '\0') + "recursive"}).dump();

    base::process::SpawnOptions options;
    options.program = std::string(VANTLE_BIN_DIR) + "/vantle-probe";
    options.environment = {
        {"KORVELAN_HOST_PROCESSES", "off"},
        {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/files/fs/handle_pages"}};
    options.stdout_mode = base::process::Stdio::Pipe;
    auto child = base::process::spawn(options);
    ASSERT_TRUE(child) << child.error().message;

    // The watchdog: the page gets two minutes in all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::string out;
    size_t scanned = 0;
    bool saw_held = false, saw_reloaded = false, held_before = false, held_after = true;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{child->stdout_pipe().get(), POLLIN, 0};
        ::poll(&p, 1, 100);
        auto eof = base::process::read_available(child->stdout_pipe().get(), out);
        ended = !eof || *eof;
        for (size_t end; (end = out.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
            const std::string line = out.substr(scanned, end - scanned);
            if (line.starts_with("PROBE fs_held ok")) {
                saw_held = true;
                held_before = holds(child->pid(), folder / "held.txt");
                std::ofstream(folder / "go") << "go";
            } else if (line.starts_with("PROBE fs_reloaded")) {
                saw_reloaded = true;
                held_after = holds(child->pid(), folder / "held.txt");
                std::ofstream(folder / "done") << "done";
            }
        }
    }
    auto status = child->wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(status && *status) << "the probe did not end\n" << out;
    EXPECT_TRUE(saw_held) << out;
    EXPECT_TRUE(saw_reloaded) << out;
    EXPECT_TRUE(held_before) << out;
    EXPECT_FALSE(held_after) << out;
    for (const char* name : {"fs_handle_roundtrip", "fs_watch", "fs_held", "fs_reloaded"})
        EXPECT_NE(out.find(std::string("PROBE ") + name + " ok"), std::string::npos) << name << "\n" << out;
    EXPECT_EQ((*status)->code, 0) << out;
}

} // namespace
