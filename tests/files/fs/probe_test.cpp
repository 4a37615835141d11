// The file-system plugin from a real page under Xvfb: the probe build serves tests/files/fs/pages.
#include "support/isolated_home.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(FsProbe, TenMegabytesGoThroughWriteFileAndComeBackThroughReadFile) {
    // Set for this process, so that the probe started below inherits it and its cache lands under
    // home.path().
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/files/fs/pages"}},
         .timeout_ms = 120000});
    // A run cut short proves nothing further, so the test stops before its output and file are
    // judged.
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    EXPECT_NE(result.out.find("PROBE fs_roundtrip ok"), std::string::npos) << result.out << result.err;
    const auto file = home.path() / "data/com.meadowfern.glassriver/cache/probe/big file.bin";
    // Checks the write on disk apart from the page's own report; a missing file makes file_size
    // throw, which fails the test too.
    EXPECT_EQ(std::filesystem::file_size(file), 10u * 1024 * 1024);
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

} // namespace
