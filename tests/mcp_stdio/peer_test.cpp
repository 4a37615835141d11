// The bridge between the real MCP SDK's stdio client and its Streamable HTTP server (npm peers
// pinned in tests/peers), across a restart of the server on another port.
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdlib.h>

TEST(BridgePeers, SdkClientThroughTheBridgeToTheSdkServerAcrossARestart) {
    const std::string peers = std::string(VANTLE_SOURCE_DIR) + "/tests/peers";
    ASSERT_TRUE(std::filesystem::exists(peers + "/node_modules/@modelcontextprotocol/sdk"))
        << "run `npm ci` in tests/peers (scripts/test does)";
    test_support::TempDir root("vantle-bridge-peer");
    auto r = test_support::run({"/usr/bin/env", "node", peers + "/mcp_bridge_e2e.mjs",
                                test_support::bin("vantle-desktop"), root.path.string()},
                               {.timeout_ms = 90000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n") << r.err;
}
