// The panic record through the real command harness.
#include "files/invoke_home.hpp"

#include <gtest/gtest.h>

using namespace grants_test;

// Two runs share one home: the first uses the probe program and leaves the record on disk, the
// second takes it. The second answer of the first run shows that the process goes on answering
// after a panic.
TEST(InvokePanicRecord, APanicInACommandIsHandedOverOnce) {
    InvokeHome home;
    auto failed = home.run({call("probe_panic"), call("take_pending_open")}, {}, "vantle-invoke-probe");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_TRUE(failed[0].contains("error"));
    ASSERT_TRUE(fs::exists(home.data_dir() / "last-panic.json"));

    Json from_other_window = call("take_last_panic");
    // Taken from another window first, so the null that `main` gets next shows that one record
    // serves all windows.
    from_other_window["label"] = "permission";
    auto lines =
        home.run({from_other_window, call("take_last_panic"), call("image_remove_background_available")});
    ASSERT_EQ(lines.size(), 3u);
    const Json record = lines[0]["ok"];
    EXPECT_EQ(record["message"], "broken invariant");
    EXPECT_EQ(record["version"], "0.18.0-beta.15");
    EXPECT_TRUE(record["location"].get<std::string>().find("probe_main.cpp:") != std::string::npos) << record;
    EXPECT_EQ(lines[1], (Json{{"ok", nullptr}}));
    EXPECT_EQ(lines[2], (Json{{"ok", false}}));
    EXPECT_FALSE(fs::exists(home.data_dir() / "last-panic.json"));
}
