// The interface scale through the real command harness.
#include "files/invoke_home.hpp"

#include <gtest/gtest.h>

using namespace grants_test;

TEST(InvokeInterfaceScale, StoresRefusesAndNamesTheWindow) {
    InvokeHome home;
    Json permission = call("set_interface_scale", {{"percent", 150}});
    // A copy of the accepted request with only the label changed, so its refusal comes from the
    // calling window and not from the percent.
    permission["label"] = "permission";
    auto lines = home.run({call("set_interface_scale", {{"percent", 150}}),
                           call("set_interface_scale", {{"percent", 24}}), permission});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Json{{"ok", nullptr}}));
    EXPECT_EQ(lines[1], (Json{{"error", "Interface scale out of range: 24%"}}));
    EXPECT_EQ(lines[2], (Json{{"error", "Only the editor window has an interface scale"}}));
    // The two refusals after the first call leave the stored 150 as it was.
    EXPECT_EQ(read_file(home.data_dir() / "interface-scale"), "150");
}
