// The discovery side without a daemon: the room-tag rule, the browse loop fed by a stream of
// the events the mDNS layer produces (built here by hand; the daemon tests cover the real
// stream), the peers' cap, and the answer built from the peers.
#include "network/mdns.hpp"
#include "network/nearby/discovery.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace nearby = vantle::network::nearby;
namespace mdns = vantle::network::mdns;
using namespace std::chrono_literals;

namespace {

// The browse tests build a vector of events with resolved() and removed(), pass it to run_loop,
// and then read the shared NearbyPeers back through tags_of, peer_room_tags or size(). By the time
// run_loop returns, the loop's thread has ended, so nothing is still recording peers while a test
// checks them. Running it again with the same peers carries on from the earlier state, which the
// cap test needs. The other tests call the tag check, the name joining and the tag query directly,
// without a stream.
const std::string TAG_A = "0123456789abcdef0123456789abcdef";
// Sorts after TAG_A, since '0' is below 'f', so expected lists holding both put TAG_A first.
const std::string TAG_B = "fedcba9876543210fedcba9876543210";

// service(1) is "vantle-1._vantle-live._udp.local.", a full name with the root dot. Different
// numbers stand for different services, and the same number again means the same service.
std::string service(int n) {
    return "vantle-" + std::to_string(n) + "._vantle-live._udp.local.";
}

// Builds the list one string at a time. Avahi puts a new string at the head, so the record holds
// the items in reverse order. No items leave it null, which is how the empty record case is made.
mdns::Txt txt_of(std::initializer_list<std::string> items) {
    mdns::Txt txt;
    for (const auto& item : items) {
        // Passing the size lets an item hold bytes that are not text, such as the 0xff ones below.
        AvahiStringList* longer = avahi_string_list_add_arbitrary(
            txt.get(), reinterpret_cast<const uint8_t*>(item.data()), item.size());
        (void)txt.release();
        // The new head links to the old list, so the old pointer had to be released first;
        // resetting while still owning it would free nodes that are in use.
        txt.reset(longer);
    }
    return txt;
}

mdns::BrowseEvent resolved(const std::string& name, std::initializer_list<std::string> txt) {
    return {mdns::BrowseEvent::Kind::Resolved, name, txt_of(txt)};
}

// Carries no TXT record, so the loop has just the name to find the service by.
mdns::BrowseEvent removed(const std::string& name) {
    return {mdns::BrowseEvent::Kind::Removed, name, nullptr};
}

// Runs the loop over `events` on a thread of its own, as discovery does, and waits for it to
// end once the stream has closed.
void run_loop(std::vector<mdns::BrowseEvent> events, const std::shared_ptr<nearby::NearbyPeers>& peers) {
    // Everything is queued before the loop starts, so it meets the events in vector order whatever
    // the thread timing.
    auto [sender, receiver] = base::runtime::mpsc::channel<mdns::BrowseEvent>();
    for (auto& event : events)
        sender.send(std::move(event));
    // The lambda is mutable because the receiver is moved out of it again; a const capture could
    // not be moved into browse_loop.
    auto ended = std::async(std::launch::async, [receiver = std::move(receiver), peers]() mutable {
        nearby::browse_loop(std::move(receiver), peers);
    });
    { auto closing = std::move(sender); }
    // The block above destroyed the one sender, and that closes the stream. While a sender lives,
    // the loop has reason to wait for more events.
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready)
        << "the loop did not end when its stream closed";
}

std::vector<std::string> tags_of(const nearby::NearbyPeers& peers) {
    return nearby::peer_room_tags(peers, {});
}

} // namespace

TEST(RoomTag, ThirtyTwoLowercaseHexDigits) {
    // Each refused row breaks the rule in one way: a capital, a length of 31 or 33, or a single
    // wrong character. The last row gives its length explicitly, as the text would otherwise stop
    // at the NUL and test 31 digits instead.
    struct Case {
        std::string text;
        bool tag;
    } cases[] = {
        {TAG_A, true},
        {std::string(32, '0'), true},
        {std::string(32, 'f'), true},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcdeF", false},
        {TAG_A.substr(1), false},
        {TAG_A + "0", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"", false},
        {"0123456789abcdef0123456789abcde ", false},
        {std::string("0123456789abcdef0123456789abcde\0", 32), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearby::is_room_tag(c.text), c.tag) << c.text;
}

TEST(FullServiceName, JoinsInstanceTypeAndDomainWithTheRootDot) {
    EXPECT_EQ(mdns::full_service_name("vantle-00ff00ff00ff00ff", nearby::SERVICE_TYPE),
              "vantle-00ff00ff00ff00ff._vantle-live._udp.local.");
    // A dot or backslash inside the instance is escaped, so a.b\c becomes a\.b\\c and its dot is
    // not taken for a label separator.
    EXPECT_EQ(mdns::full_service_name("a.b\\c", nearby::SERVICE_TYPE), "a\\.b\\\\c._vantle-live._udp.local.");
    // The length of "_vantle-live._udp.local.": 12 for the first label, 5 for "._udp" and 7 for
    // ".local." with its final dot.
    EXPECT_EQ(nearby::SERVICE_TYPE.size(), 24u);
}

TEST(BrowseLoop, ReadsTheTagFromTheTxtRecord) {
    // The initializer lists stay valid because this array is brace-initialized in place, which
    // extends their backing storage to its lifetime. Copying the cases into a vector would leave
    // them dangling.
    struct Case {
        const char* what;
        std::initializer_list<std::string> txt;
        std::vector<std::string> tags;
    } cases[] = {
        {"key t", {"t=" + TAG_A}, {TAG_A}},
        {"key T counts as t", {"T=" + TAG_A}, {TAG_A}},
        {"among other keys", {"x=1", "t=" + TAG_A, "path=/"}, {TAG_A}},
        {"capital hex digits", {"t=0123456789ABCDEF0123456789ABCDEF"}, {}},
        {"31 digits", {"t=" + TAG_A.substr(1)}, {}},
        {"33 digits", {"t=" + TAG_A + "0"}, {}},
        {"a g", {"t=0123456789abcdef0123456789abcdeg"}, {}},
        {"no value", {"t"}, {}},
        {"an empty value", {"t="}, {}},
        {"a value that is not UTF-8", {"t=" + std::string(32, '\xff')}, {}},
        {"no t at all", {"tag=" + TAG_A}, {}},
        {"an empty record", {}, {}},
    };
    for (const auto& c : cases) {
        // Every row uses service(1), so fresh peers keep one row's tag from showing up in the
        // next.
        auto peers = std::make_shared<nearby::NearbyPeers>();
        std::vector<mdns::BrowseEvent> events;
        // A found service has no TXT record yet; the tag can come from the resolved event alone.
        events.push_back({mdns::BrowseEvent::Kind::Found, service(1), nullptr});
        events.push_back(resolved(service(1), c.txt));
        run_loop(std::move(events), peers);
        EXPECT_EQ(tags_of(*peers), c.tags) << c.what;
    }
}

TEST(BrowseLoop, RemovalsForgetTheServiceAndUnknownOnesChangeNothing) {
    auto peers = std::make_shared<nearby::NearbyPeers>();
    std::vector<mdns::BrowseEvent> events;
    events.push_back(resolved(service(1), {"t=" + TAG_A}));
    events.push_back(resolved(service(2), {"t=" + TAG_B}));
    events.push_back(removed(service(1)));
    events.push_back(removed(service(9)));
    run_loop(std::move(events), peers);
    EXPECT_EQ(tags_of(*peers), std::vector<std::string>{TAG_B});
    // The size shows that service 1 is gone from the peers, not merely left out of the answer.
    EXPECT_EQ(peers->size(), 1u);
}

TEST(BrowseLoop, AResolvedServiceAgainTakesItsNewTag) {
    auto peers = std::make_shared<nearby::NearbyPeers>();
    std::vector<mdns::BrowseEvent> events;
    events.push_back(resolved(service(1), {"t=" + TAG_A}));
    events.push_back(resolved(service(1), {"t=" + TAG_B}));
    run_loop(std::move(events), peers);
    // One service holds one tag: the second replaces the first instead of joining it.
    EXPECT_EQ(tags_of(*peers), std::vector<std::string>{TAG_B});
}

TEST(BrowseLoop, KeepsAtMost256Services) {
    auto peers = std::make_shared<nearby::NearbyPeers>();
    std::vector<mdns::BrowseEvent> events;
    for (int n = 0; n < 256; ++n)
        events.push_back(resolved(service(n), {"t=" + TAG_A}));
    events.push_back(resolved(service(256), {"t=" + TAG_B})); // a new one: no room
    run_loop(std::move(events), peers);
    EXPECT_EQ(peers->size(), 256u);
    // 256 equal tags collapse into one, and the missing TAG_B shows that service 256 was turned
    // away.
    EXPECT_EQ(tags_of(*peers), std::vector<std::string>{TAG_A});

    // The vector was moved from, so it is cleared to a known state before it is filled again.
    events.clear();
    events.push_back(resolved(service(7), {"t=" + TAG_B})); // a known one: re-tagged when full
    run_loop(std::move(events), peers);
    EXPECT_EQ(peers->size(), 256u);
    // Service 7 now has TAG_B while the other 255 keep TAG_A.
    EXPECT_EQ(tags_of(*peers), (std::vector<std::string>{TAG_A, TAG_B}));

    const std::string TAG_C(32, 'c');
    events.clear();
    // Takes the count from 256 to 255, which leaves room for exactly one of the two newcomers.
    events.push_back(removed(service(0)));
    events.push_back(resolved(service(300), {"t=" + TAG_C})); // admitted after a removal
    events.push_back(resolved(service(301), {"t=" + TAG_C})); // full again
    run_loop(std::move(events), peers);
    EXPECT_EQ(peers->size(), 256u);
    // Service 7 was the one holder of TAG_B, so leaving it out removes that tag.
    EXPECT_EQ(nearby::peer_room_tags(*peers, {service(7)}), (std::vector<std::string>{TAG_A, TAG_C}));
    // With service 300 left out too, TAG_C disappears. Had 301 been admitted, it would still
    // supply it.
    EXPECT_EQ(nearby::peer_room_tags(*peers, {service(300), service(7)}), std::vector<std::string>{TAG_A});
}

TEST(PeerRoomTags, DistinctSortedAndWithoutOwnServices) {
    nearby::NearbyPeers empty;
    EXPECT_TRUE(nearby::peer_room_tags(empty, {}).empty());
    EXPECT_TRUE(nearby::peer_room_tags(empty, {service(1)}).empty());

    nearby::NearbyPeers peers;
    peers.record(service(1), TAG_B);
    peers.record(service(2), TAG_A);
    peers.record(service(3), TAG_B);
    // TAG_B was recorded first and twice, yet comes second and once.
    EXPECT_EQ(nearby::peer_room_tags(peers, {}), (std::vector<std::string>{TAG_A, TAG_B}));
    // Our own service 1 is left out; another copy's service 3 with the same tag stays.
    EXPECT_EQ(nearby::peer_room_tags(peers, {service(1)}), (std::vector<std::string>{TAG_A, TAG_B}));
    // Both holders of TAG_B are left out here, so the tag goes with them.
    EXPECT_EQ(nearby::peer_room_tags(peers, {service(1), service(3)}), std::vector<std::string>{TAG_A});
    // Only our own services: nothing.
    EXPECT_TRUE(nearby::peer_room_tags(peers, {service(1), service(2), service(3)}).empty());
}
