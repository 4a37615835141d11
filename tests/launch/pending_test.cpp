/*
 * Checks the pending queues that hold launch requests until they are taken, and the JSON text
 * their entries turn into. A push adds a whole batch, and a take hands over what has gathered so
 * far and leaves the queue empty. The last test runs a producer against a consumer to show that a
 * take cannot split a batch.
 */
#include "launch/pending.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace vantle::launch;

TEST(PendingQueue, TakeEmptiesAndKeepsArrivalOrder) {
    PendingOpen queue;
    EXPECT_EQ(to_json_text(queue.take_all()), "[]");
    ASSERT_TRUE(queue.push({{"a.fig", std::nullopt, false}, {"b.fig", std::nullopt, false}}));
    ASSERT_TRUE(queue.push({{"a.fig", std::nullopt, false}})); // duplicates stay
    auto taken = queue.take_all();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].path, "a.fig");
    EXPECT_EQ(taken[1].path, "b.fig");
    EXPECT_EQ(taken[2].path, "a.fig");
    EXPECT_TRUE(queue.take_all().empty());
}

TEST(PendingQueue, JsonForms) {
    // An open request without a node leaves the key out, while room and cloud links write their
    // absent fields as null. A reader of this JSON has to handle both forms.
    EXPECT_EQ(
        to_json_text(
            std::vector<OpenRequest>{{"/h/a.fig", std::nullopt, false}, {"designs/home.stq", "12", true}}),
        R"([{"path":"/h/a.fig","deepLink":false},{"path":"designs/home.stq","node":"12","deepLink":true}])");
    EXPECT_EQ(to_json_text(std::vector<RoomLink>{{"r", std::nullopt, std::nullopt}, {"r", "https://s", "p"}}),
              R"([{"room":"r","server":null,"pass":null},{"room":"r","server":"https://s","pass":"p"}])");
    EXPECT_EQ(to_json_text(
                  std::vector<CloudLink>{{CloudLinkKind::Server, "", "https://s", std::nullopt, std::nullopt},
                                         {CloudLinkKind::Community, "u", "http://s:8", std::nullopt, "v"},
                                         {CloudLinkKind::Share, "u", "https://s", "ab", std::nullopt},
                                         {CloudLinkKind::Invitations, "u", "https://s", "cd", std::nullopt}}),
              R"([{"kind":"server","id":"","server":"https://s","secret":null,"version":null},)"
              R"({"kind":"community","id":"u","server":"http://s:8","secret":null,"version":"v"},)"
              R"({"kind":"share","id":"u","server":"https://s","secret":"ab","version":null},)"
              R"({"kind":"invitations","id":"u","server":"https://s","secret":"cd","version":null}])");
}

TEST(PendingQueue, ConcurrentBatchesArriveWhole) {
    PendingRooms queue;
    constexpr int batches = 200;
    std::thread producer([&] {
        for (int i = 0; i < batches; ++i)
            queue.push({{"x", std::nullopt, std::nullopt}, {"y", std::nullopt, std::nullopt}});
    });
    std::atomic<bool> done = false;
    size_t seen = 0;
    // An odd count would mean half a batch was taken. The ASSERT then returns from this lambda
    // before the loop could read past the end at i + 1.
    auto check = [&](const std::vector<RoomLink>& taken) {
        ASSERT_EQ(taken.size() % 2, 0u);
        for (size_t i = 0; i < taken.size(); i += 2) {
            EXPECT_EQ(taken[i].room, "x");
            EXPECT_EQ(taken[i + 1].room, "y");
        }
        // A plain counter is enough: the consumer thread alone adds to it until it is joined, and
        // the main thread adds the rest afterwards.
        seen += taken.size();
    };
    std::thread consumer([&] {
        while (!done)
            check(queue.take_all());
    });
    producer.join();
    done = true;
    consumer.join();
    // The consumer may see the flag and stop before taking the last batches, so the remainder is
    // collected here. Without this the total could fall short of 2 * 200 = 400.
    check(queue.take_all());
    EXPECT_EQ(seen, 2u * batches);
}
