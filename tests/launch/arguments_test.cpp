// Launch arguments: which arguments name design files, how they are granted and queued, which
// are links, and the link announcements.

#include "launch/arguments.hpp"
#include "launch/route.hpp"
#include "recording_sink.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

namespace fs = std::filesystem;
using namespace vantle::launch;
using test_launch::capture_stderr;
using test_launch::RecordingSink;

class LaunchArguments : public ::testing::Test {
  protected:
    void SetUp() override {
        // Collected paths are canonical, so the expected ones are built from the canonical root.
        // If the temporary folder were reached through a link, the plain path would not compare
        // equal.
        m_root = fs::canonical(m_dir.path);
        for (const char* name : {"a.fig", "B.FIG", "b.txt", ".fig", "my plan.fig", "c.Sketch", "d.mermaid",
                                 "e", "f.fig.bak", "g.VANTLE"})
            std::ofstream(m_root / name) << "x";
        // A folder with an accepted extension, to show that the name alone is not enough.
        fs::create_directory(m_root / "x.fig");
        fs::create_symlink(m_root / "b.txt", m_root / "link.fig");
        fs::create_symlink(m_root / "a.fig", m_root / "alias.stq");
        fs::create_directory(m_root / "sub");
    }
    test_support::TempDir m_dir{"launch-args"};
    fs::path m_root;
};

TEST_F(LaunchArguments, CollectsDesignFiles) {
    const std::string root = m_root.string();
    // The current folder is passed as "sub/..", so relative arguments give the expected paths only
    // if the joined path is resolved.
    auto result = collect_launch_arguments(
        {
            "-v",
            "--",
            "-",
            "./a.fig",
            "B.FIG",
            "link.fig",  // a link to b.txt: the extension is read from the canonical path
            "alias.stq", // a link to a.fig: accepted under its target's name
            "x.fig",     // a folder
            ".fig",      // a name that is all extension has none
            "e",
            "f.fig.bak",
            "missing.fig",
            "",
            "file://" + root + "/my%20plan.fig",
            "file://localhost" + root + "/c.Sketch",
            "sc://localhost" + root + "/d.mermaid", // the scheme plays no part
            "file://elsewhere" + root + "/a.fig",   // another host: read as a relative path
            "file://" + root + "/a.fig%00x",        // a NUL byte never reaches the file system
            root + "/sub/../g.VANTLE",
            "sub/../a.fig",
            "vantle://open?file=a.fig",
        },
        m_root / "sub" / "..");
    // Results keep the order of the arguments, and duplicates stay: a.fig appears three times,
    // from "./a.fig", "alias.stq" and "sub/../a.fig". Arguments that do not qualify are left out
    // without stopping the rest.
    EXPECT_EQ(result, (std::vector<fs::path>{m_root / "a.fig", m_root / "B.FIG", m_root / "a.fig",
                                             m_root / "my plan.fig", m_root / "c.Sketch",
                                             m_root / "d.mermaid", m_root / "g.VANTLE", m_root / "a.fig"}));
}

TEST_F(LaunchArguments, QueueGrantsThenAnnounces) {
    RecordingSink sink;
    PendingOpen open;
    PendingRooms rooms;
    PendingCloudLinks clouds;
    LaunchContext app{sink, open, rooms, clouds};

    // An empty list has no effects at all: no event is sent and the window is not focused.
    queue_file_arguments(app, {});
    EXPECT_TRUE(sink.calls.empty());

    // The byte FF cannot occur in UTF-8, so this name has no exact form as text. The escape ends
    // before "n", which is not a hex digit.
    const fs::path odd = m_root / "bad\xFFname.fig";
    queue_file_arguments(app, {m_root / "a.fig", odd});
    // Every file is allowed before the single event goes out, so a page that reacts to the event
    // finds its files already granted. The grant uses the path's own bytes.
    EXPECT_EQ(sink.calls,
              (std::vector<std::string>{"allow " + (m_root / "a.fig").string(), "allow " + odd.string(),
                                        "emit open-associated-files null", "focus main"}));
    // The queued request holds text, so the bad byte has become U+FFFD there. That string no
    // longer names the file on disk, unlike the path that was granted.
    EXPECT_EQ(open.take_all(),
              (std::vector<OpenRequest>{{(m_root / "a.fig").string(), std::nullopt, false},
                                        {m_root.string() + "/bad\uFFFDname.fig", std::nullopt, false}}));
}

TEST(LinkArguments, PicksLinksWithAHost) {
    auto links =
        link_arguments({"/usr/bin/vantle-desktop", "vantle://open?file=a.stq", "vantle:open", "x.fig",
                        "https://example.com/", "KORVELAN://join?room=x", "glassriver:///cloud", "--"});
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].href(), "vantle://open?file=a.stq");
    // The scheme was given in capitals and comes back in lower case.
    EXPECT_EQ(links[1].href(), "korvelan://join?room=x");
    EXPECT_EQ(links[2].href(), "glassriver:///cloud");
}

TEST(LinkArguments, LaterLaunchWithTwoLinksRoutesBoth) {
    RecordingSink sink;
    PendingOpen open;
    PendingRooms rooms;
    PendingCloudLinks clouds;
    // The context is a temporary that refers to the local sink and queues, which is why they can
    // be read after the call.
    route_launch_urls({sink, open, rooms, clouds},
                      link_arguments({"/usr/bin/vantle-desktop", "vantle://open?file=a.stq",
                                      "vantle://join?room=0123456789abcdefghijklmnopqrstuv"}));
    EXPECT_EQ(open.take_all().size(), 1u);
    EXPECT_EQ(rooms.take_all().size(), 1u);
}

// The link counts just when it is the sole argument after the program path; a file beside it gives
// nullopt. This check is looser in form than link_arguments: "vantle:open" is returned here but
// dropped there.
TEST(LinkArguments, AnnouncedLinkIsTheOnlyArgument) {
    EXPECT_EQ(announced_link({"/p", "vantle://open?file=a.stq"}), "vantle://open?file=a.stq");
    EXPECT_EQ(announced_link({"/p", "vantle:open"}), "vantle:open");
    EXPECT_EQ(announced_link({"/p", "vantle://open?file=a.stq", "b.fig"}), std::nullopt);
    EXPECT_EQ(announced_link({"/p", "https://example.com/"}), std::nullopt);
    EXPECT_EQ(announced_link({"/p"}), std::nullopt);
}

TEST(OnOpenUrl, RoutesOnlyWellFormedAnnouncements) {
    // The number is how many open requests must be queued. A payload is taken whole or not at all:
    // one relative link, one number or text after the array discards the good link beside it.
    // Spaces, tabs and line breaks around the array are allowed, but a form feed is not JSON
    // whitespace.
    const std::pair<std::string, size_t> cases[] = {
        {" \t\r\n[\"vantle://open?file=a.stq\" , \"vantle://open?file=b.fig\"]\n ", 2},
        {"[]", 0},
        {"[\"vantle://open?file=a.stq\"] x", 0},
        {"[\"vantle://open?file=a.stq\", \"relative\"]", 0},
        {"[\"vantle://open?file=a.stq\", 5]", 0},
        {"{\"url\":\"vantle://open?file=a.stq\"}", 0},
        {"\"vantle://open?file=a.stq\"", 0},
        {"[\"vantle://open?file=a.stq\"", 0},
        {"\f[\"vantle://open?file=a.stq\"]", 0},
        {"", 0},
    };
    for (const auto& [payload, count] : cases) {
        // New queues for each case, so a count cannot include links left by the one before.
        RecordingSink sink;
        PendingOpen open;
        PendingRooms rooms;
        PendingCloudLinks clouds;
        // Captures stderr to show that a malformed payload is dropped without a message.
        std::string log = capture_stderr([&] { on_open_url({sink, open, rooms, clouds}, payload); });
        EXPECT_EQ(open.take_all().size(), count) << payload;
        EXPECT_EQ(log, "") << payload;
    }
}

} // namespace
