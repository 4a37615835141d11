// The test environment's own daemons stay quiet: a command run inside it shows its own output
// and the environment's "[test-env]" lines, nothing of what the bus's services print.
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

const std::string ENV_SCRIPT = std::string(VANTLE_SOURCE_DIR) + "/tests/env/with-test-env.sh";

// Asks the session bus for the accessibility bus (activating its launcher), then calls the
// registry on that bus (activating the registry daemon, which announces itself on its standard
// output), then prints one line of its own.
const std::string WAKE_ACCESSIBILITY = R"sh(
set -e
reply=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress)
address=${reply#(\'}
address=${address%\',)}
gdbus call --address "$address" --dest org.a11y.atspi.Registry --object-path /org/a11y/atspi/registry \
  --method org.freedesktop.DBus.Peer.Ping >/dev/null
echo "the command's own line"
)sh";

} // namespace

TEST(TestEnvironment, ShowsNoOutputOfTheBusServices) {
    // The accessibility bus puts its socket under the runtime folder: one of this test's own, so
    // that it never takes the place of another environment's.
    test_support::TempDir runtime("vantle-test-env");
    auto r = test_support::run({ENV_SCRIPT, "--", "/bin/bash", "-c", WAKE_ACCESSIBILITY},
                               {.env = {{"XDG_RUNTIME_DIR", runtime.path.string()}}, .timeout_ms = 60000});
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "the command's own line\n");
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("[test-env] ")) << line;
}
