// The real program started where no graphical session can be opened.
#include "support/isolated_home.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string NEEDS_A_SESSION =
    "Vantle needs a graphical session (X11 or Wayland) and could not open one; to run it without a "
    "desktop, use xvfb-run.\n";

} // namespace

TEST(StartWithoutDisplay, SaysWhatIsNeededAndEndsWithStatus101) {
    struct Case {
        std::optional<std::string> display;
        std::string panic_line;
    } cases[] = {
        {std::nullopt, "building the application failed: cannot open display\n"},
        // No X server answers on this number.
        {":64999", "building the application failed: cannot open display :64999\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display.value_or("<unset>"));
        test_support::TempDir home("vantle-display-test");
        // An empty runtime folder: no Wayland socket can be found by its default name either.
        fs::create_directories(home.path / "runtime");
        auto r = test_support::run({test_support::bin("vantle-desktop")},
                                   {.env = test_support::IsolatedHome::env_for(
                                        home.path, {{"DISPLAY", c.display},
                                                    {"WAYLAND_DISPLAY", std::nullopt},
                                                    {"GDK_BACKEND", std::nullopt},
                                                    {"KORVELAN_SELF_UPDATE", std::nullopt},
                                                    {"KORVELAN_HOST_PROCESSES", std::nullopt},
                                                    {"XDG_RUNTIME_DIR", (home.path / "runtime").string()}}),
                                    .timeout_ms = 60000});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_EQ(r.err, NEEDS_A_SESSION + c.panic_line);
        EXPECT_EQ(r.out, "");
        // The panic hook is installed only once the application runs: nothing is recorded.
        EXPECT_FALSE(fs::exists(home.path / "data"));
    }
}
