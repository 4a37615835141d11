// Later launches: which links and files a hand-over routes, and the order in which hand-overs
// are worked.

#include "launch/hand_over.hpp"
#include "recording_sink.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace {

using namespace vantle::launch;
using test_launch::RecordingSink;

// The context is built from the four members above it, so they must stay declared before it. Tests
// pass the context in and then read the results back through those members.
struct Launch {
    RecordingSink sink;
    PendingOpen open;
    PendingRooms rooms;
    PendingCloudLinks clouds;
    LaunchContext context{sink, open, rooms, clouds};
};

const std::string room_link = "vantle://join?room=0123456789abcdef0123456789abcdef&server=https://h.example";

} // namespace

TEST(SecondLaunch, AOneLinkLaunchIsLeftToTheAnnouncement) {
    Launch launch;
    // The first argument is the program's own path, so the room link is the sole link here and no
    // file comes with it. That case must leave both the sink and the room queue untouched.
    on_second_launch(launch.context, {"/usr/bin/vantle-desktop", room_link}, "/tmp");
    EXPECT_TRUE(launch.sink.calls.empty());
    EXPECT_TRUE(launch.rooms.take_all().empty());
}

TEST(SecondLaunch, TwoLinksAreBothRouted) {
    Launch launch;
    on_second_launch(launch.context, {"/usr/bin/vantle-desktop", room_link, "korvelan://oauth/github?code=x"},
                     "/tmp");
    EXPECT_EQ(launch.rooms.take_all().size(), 1u);
    // The sign-in link stands second on the command line but its event comes first: it is emitted
    // while the links are being worked, and the room queue is announced after them.
    EXPECT_EQ(launch.sink.calls,
              (std::vector<std::string>{R"(emit oauth-callback {"provider":"github","query":"?code=x"})",
                                        "focus main", "emit open-room-links null", "focus main"}));
}

TEST(SecondLaunch, FilesAgainstTheSendersFolderWithALink) {
    test_support::TempDir dir("vantle-handover");
    std::ofstream(dir.path / "a.fig") << "fig";
    Launch launch;
    // The relative path is resolved against the folder given as the last argument, not the test's
    // own working folder. The option "-x" leads to no entry and no event.
    on_second_launch(launch.context, {"/usr/bin/vantle-desktop", "-x", "./a.fig", room_link}, dir.path);
    const std::string file = std::filesystem::canonical(dir.path / "a.fig").string();
    // With a file beside it, a lone link is routed here after all. Links go before files, and the
    // file is allowed before the page is told of it.
    EXPECT_EQ(launch.sink.calls,
              (std::vector<std::string>{"emit open-room-links null", "focus main", "allow " + file,
                                        "emit open-associated-files null", "focus main"}));
    auto opens = launch.open.take_all();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, file);
    EXPECT_FALSE(opens[0].deep_link);
}

TEST(HandOverQueue, WaitsForOpenThenWorksInOrderPastAFailure) {
    HandOverQueue queue;
    std::vector<int> done;
    std::promise<void> finished;
    queue.push([&] { done.push_back(1); });
    queue.push([] { throw std::runtime_error("broken launch"); });
    queue.push([&] { done.push_back(3); });
    EXPECT_TRUE(done.empty()) << "nothing runs before open";
    queue.open();
    // Pushed after open, this job runs last and fulfils the promise as its final step, so once the
    // future is ready the vector can be read without a lock.
    queue.push([&] {
        done.push_back(4);
        finished.set_value();
    });
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done, (std::vector<int>{1, 3, 4}));
}
