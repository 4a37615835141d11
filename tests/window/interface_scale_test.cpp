/*
 * Checks how the interface scale is read, changed and restored. Text from the `interface-scale`
 * file is parsed to a whole percent from 25 to 500. The `set_interface_scale` command turns a
 * percent into a zoom factor, hands it to the zoom function held in the application state and then
 * stores the percent in that file. At start-up a valid stored value goes to a zoom function with
 * no command involved. Most command tests share a fixture that records the factors in place of a
 * real window.
 */
#include "files/command_fixture.hpp"
#include "window/commands.hpp"
#include "window/interface_scale.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace grants_test;
using vantle::window::InterfaceZoom;
using vantle::window::parse_interface_scale;
using vantle::window::read_interface_scale;

TEST(InterfaceScaleFile, Parsing) {
    struct Case {
        std::string text;
        std::optional<uint16_t> percent;
    } cases[] = {
        {"150", 150},
        {"150\n", 150},
        {" +150 ", 150},
        {"0150", 150},
        {"\t25\r\n", 25},
        {"500", 500},
        {"150%", {}},
        {"1e2", {}},
        {"24", {}},
        {"501", {}},
        {"", {}},
        {"  ", {}},
        {"+", {}},
        {"-150", {}},
        {"++150", {}},
        {"65536", {}},
        {"70000", {}},
        {"15 0", {}},
        {"150.0", {}},
        {"\xff"
         "150",
         {}},
        {"\xef\xbb\xbf"
         "150",
         {}},
    };
    // Blanks around the number, one plus sign and leading zeros are accepted; a second sign, a
    // fraction, an exponent or a blank between digits is not. 65536 and 70000 do not fit in
    // uint16_t and must give no value rather than wrap around.
    for (const auto& c : cases)
        EXPECT_EQ(parse_interface_scale(c.text), c.percent) << c.text;
}

namespace {

// The zoom function captures `this` to reach `zooms` and `refuse`, so a fixture must stay where it
// was built while commands run.
struct ScaleCommand : CommandFixture {
    std::vector<double> zooms;
    std::optional<std::string> refuse;

    ScaleCommand() : CommandFixture(vantle::window::install) {
        state.emplace<InterfaceZoom>(InterfaceZoom{[this](double factor) -> base::Result<void> {
            if (refuse)
                return base::fail(*refuse);
            zooms.push_back(factor);
            return {};
        }});
    }
    fs::path file() const { return fs::path(paths.data_dir) / "interface-scale"; }
};

} // namespace

TEST(SetInterfaceScale, ZoomsAndStores) {
    ScaleCommand f;
    EXPECT_TRUE(f.ok("set_interface_scale", {{"percent", 150}}).is_null());
    EXPECT_EQ(read_file(f.file()), "150");
    EXPECT_EQ(f.ok("set_interface_scale", {{"percent", 25}}), nullptr);
    EXPECT_EQ(f.ok("set_interface_scale", {{"percent", 500}}), nullptr);
    EXPECT_EQ(f.zooms, (std::vector<double>{1.5, 0.25, 5.0}));
    EXPECT_EQ(read_interface_scale(f.paths.data_dir), 500);
}

TEST(SetInterfaceScale, SameValueLeavesTheFileAlone) {
    ScaleCommand f;
    // This text reads as 150 but is not the "150" the command would write, so finding it intact
    // shows that the file was not rewritten.
    write_text(f.file(), " +150\n");
    struct stat before;
    ASSERT_EQ(::stat(f.file().c_str(), &before), 0);
    EXPECT_EQ(f.ok("set_interface_scale", {{"percent", 150}}), nullptr);
    struct stat after;
    ASSERT_EQ(::stat(f.file().c_str(), &after), 0);
    EXPECT_EQ(read_file(f.file()), " +150\n");
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(f.zooms, std::vector<double>{1.5});
}

TEST(SetInterfaceScale, Refusals) {
    ScaleCommand f;
    const std::string invalid = "invalid args `percent` for command `set_interface_scale`: ";
    // The order of the checks shows in the mixed cases: the string "150" from the permission
    // window fails on its type before the window is looked at, and 1000 from that window fails on
    // the window before the range.
    struct Case {
        Json args;
        std::string label;
        std::string error;
    } cases[] = {
        {{{"percent", 24}}, "main", "Interface scale out of range: 24%"},
        {{{"percent", 501}}, "main", "Interface scale out of range: 501%"},
        {{{"percent", 0}}, "main", "Interface scale out of range: 0%"},
        {{{"percent", 1000}}, "permission", "Only the editor window has an interface scale"},
        {{{"percent", 150}}, "updater", "Only the editor window has an interface scale"},
        {{{"percent", "150"}}, "permission", invalid + "invalid type: string \"150\", expected u16"},
        {{{"percent", 100.5}}, "main", invalid + "invalid type: floating point `100.5`, expected u16"},
        {{{"percent", -5}}, "main", invalid + "invalid value: integer `-5`, expected u16"},
        {{{"percent", 70000}}, "main", invalid + "invalid value: integer `70000`, expected u16"},
        {Json::object(), "main", invalid + "command set_interface_scale missing required key percent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.error("set_interface_scale", c.args, c.label), c.error) << c.args.dump();
    EXPECT_TRUE(f.zooms.empty());
    EXPECT_FALSE(fs::exists(f.file()));

    // The percent is valid here and the zoom itself fails: its text becomes the command's error
    // and nothing is stored, as storing comes after a successful zoom.
    f.refuse = "the web view is gone";
    EXPECT_EQ(f.error("set_interface_scale", {{"percent", 120}}), "the web view is gone");
    EXPECT_FALSE(fs::exists(f.file()));
}

TEST(SetInterfaceScale, UnwritableFolderStillZooms) {
    ScaleCommand f;
    // `interface-scale` cannot be created beneath a plain file, so storing fails, yet the command
    // answers without an error.
    write_text(f.paths.data_dir, "a file where the folder should be");
    EXPECT_EQ(f.ok("set_interface_scale", {{"percent", 200}}), nullptr);
    EXPECT_EQ(f.zooms, std::vector<double>{2.0});
}

TEST(StoredInterfaceScale, AppliedAtStartUp) {
    TempDir dir;
    std::vector<double> zooms;
    auto zoom = [&](double factor) -> base::Result<void> {
        zooms.push_back(factor);
        return {};
    };
    vantle::window::apply_stored_interface_scale(dir.path(), zoom); // nothing stored
    for (const char* invalid : {"24", "501", "big"}) {
        write_text(dir / "interface-scale", invalid);
        vantle::window::apply_stored_interface_scale(dir.path(), zoom);
    }
    EXPECT_TRUE(zooms.empty());
    write_text(dir / "interface-scale", "125");
    vantle::window::apply_stored_interface_scale(dir.path(), zoom);
    EXPECT_EQ(zooms, std::vector<double>{1.25});

    // The file still holds 125, so the zoom function is called. Its failure is written to stderr
    // and does not reach the caller.
    testing::internal::CaptureStderr();
    vantle::window::apply_stored_interface_scale(
        dir.path(), [](double) { return base::Result<void>(base::fail("no view")); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[interface-scale] could not zoom the window: no view\n");
}

TEST(SetInterfaceScale, WithoutAWindowOnlyStores) {
    // No InterfaceZoom is placed in the state here, which the command accepts.
    CommandFixture f(vantle::window::install);
    EXPECT_EQ(f.ok("set_interface_scale", {{"percent", 300}}), nullptr);
    EXPECT_EQ(read_file(fs::path(f.paths.data_dir) / "interface-scale"), "300");
}
