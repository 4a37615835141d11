// Room announcement and discovery against real avahi-daemons: host A is this copy's machine
// (the command harness runs there, and so does this test program once the suite starts), host B
// a peer whose own tools (avahi-browse, avahi-publish) show what the network sees.
#include "network/nearby.hpp"
#include "network/nearby/announce.hpp"
#include "network/nearby/mdns_env.hpp"
#include "network/watchdog.hpp"

#include "base/crypto.hpp"
#include "support/isolated_home.hpp"
#include "support/own_process.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace announce = vantle::network::nearby::announce;
using nearby_test::LiveChild;
using nearby_test::MdnsEnvironment;
using vantle::network::nearby::peer_room_tags;

namespace {

constexpr auto WAIT = 30s; // for what the network is expected to show

// Sixteen random bytes give 32 lowercase hex digits, the shape the tag check accepts. The tests of
// a suite share one pair of hosts, so a fresh tag also keeps one test from matching a service left
// by another.
std::string random_tag() {
    return base::crypto::hex_lower(base::crypto::random_bytes(16).value());
}

// Four bytes give eight hex digits, enough to tell the peer's service names apart within a run.
std::string random_word() {
    return base::crypto::hex_lower(base::crypto::random_bytes(4).value());
}

// The shape of our own service names. The peer's names, such as "vantle-peer-1a2b3c4d", do not
// match it.
const std::regex SERVICE_NAME("vantle-[0-9a-f]{16}");

// One line of `avahi-browse -p`: "+" found, "=" resolved, "-" removed.
struct BrowseLine {
    // Name and op are set for each parsed line. Host, address, port and txt stay empty unless the
    // line is a resolved one.
    char op = 0;
    std::string name, host, address, port, txt;
};

// Splits on semicolons: field 0 is the op, 3 the instance name, 6 to 9 the host, address, port and
// TXT data. A line with fewer than six fields, or whose first field is not one character, gives
// nothing, and the callers pass over it.
std::optional<BrowseLine> parse_browse_line(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ';');)
        fields.push_back(field);
    if (fields.size() < 6 || fields[0].size() != 1)
        return std::nullopt;
    BrowseLine out{.op = fields[0][0], .name = fields[3]};
    // Found and removed lines end before the host, so only a resolved line with at least ten
    // fields is read further.
    if (out.op == '=' && fields.size() >= 10) {
        out.host = fields[6];
        out.address = fields[7];
        out.port = fields[8];
        out.txt = fields[9];
    }
    return out;
}

// The TXT field is compared whole, with the quotes that avahi-browse prints around each string:
// tag "ab" would need exactly "t=ab" in quotes. A service that carried a second TXT string would
// not match.
std::function<bool(const BrowseLine&)> resolved_with(const std::string& tag) {
    return [tag](const BrowseLine& l) { return l.op == '=' && l.txt == "\"t=" + tag + "\""; };
}

// A removal line has no TXT data, so it can only be matched by name. Tests therefore first wait
// for the resolved line and keep the name it gave.
std::function<bool(const BrowseLine&)> removed(const std::string& name) {
    return [name](const BrowseLine& l) { return l.op == '-' && l.name == name; };
}

// The instance part of a full service name.
std::string instance_of(const std::string& full_name) {
    // Cuts at the first dot, which is enough because the names compared here contain none
    // themselves. A name without a dot comes back whole.
    return full_name.substr(0, full_name.find('.'));
}

// Works on the answer's JSON array, comparing each element with the tag as a JSON string; an empty
// array gives false.
bool has(const Json& list, const std::string& tag) {
    return std::find(list.begin(), list.end(), Json(tag)) != list.end();
}

// The tests of this suite share one pair of hosts, opened once. What a test announces may be seen
// by a browse of the next, so checks go by random tags and by the names found for them, not by the
// number of services.
class NearbyDaemon : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        environment = MdnsEnvironment::open();
        // The in-process tests are this copy on host A: its bus, and its addresses to publish.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", environment->hosts().bus_a.c_str(), 1);
        // Responders made inside the test process run from here on in host A's namespace. Child
        // programs are placed on a host explicitly, through in_a and in_b.
        ASSERT_TRUE(environment->enter_a()) << "could not enter " << environment->hosts().netns_a;
    }
    static void TearDownTestSuite() { environment.reset(); }

    // Programs on B must talk to B's daemon, while this process has its own bus variable set to
    // A's.
    static std::map<std::string, std::optional<std::string>> peer_bus() {
        return {{"DBUS_SYSTEM_BUS_ADDRESS", environment->hosts().bus_b}};
    }

    // A running `avahi-browse -rp` on B.
    class PeerBrowse {
      public:
        // Without -t the browse keeps running and reports changes as they happen. Tests create it
        // before they announce, so that both the arrival and the removal of a service pass through
        // it.
        PeerBrowse()
            : m_child(LiveChild::start(
                  {.argv = environment->in_b({"/usr/bin/avahi-browse", "-rp", "_vantle-live._udp"}),
                   .environment = peer_bus(),
                   .piped_stdin = false})) {}
        ~PeerBrowse() { m_child.stop(); }

        // The first line, seen before or arriving within WAIT, that matches.
        std::optional<BrowseLine> wait_for(const std::function<bool(const BrowseLine&)>& match) {
            // Lines read by earlier waits are searched first and are not used up, so waits may be
            // made in another order than the events came. It also means that an old line can
            // satisfy a new wait for the same thing.
            for (const auto& line : m_lines)
                if (match(line))
                    return line;
            // One deadline covers the whole wait; unrelated lines do not extend it.
            auto deadline = std::chrono::steady_clock::now() + WAIT;
            while (std::chrono::steady_clock::now() < deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                auto text = m_child.read_line(left);
                if (!text)
                    break;
                auto line = parse_browse_line(*text);
                if (!line)
                    continue;
                // Kept even when it does not match, since a later wait or saw() may ask for it.
                m_lines.push_back(*line);
                if (match(*line))
                    return line;
            }
            return std::nullopt;
        }

        // Looks only at lines that wait_for has already read and reads nothing itself. To show
        // that something did not happen, a test first waits for a later event and then asks here.
        bool saw(const std::function<bool(const BrowseLine&)>& match) const {
            return std::any_of(m_lines.begin(), m_lines.end(), match);
        }

      private:
        LiveChild m_child;
        std::vector<BrowseLine> m_lines;
    };

    // What `avahi-browse -rpt` on B lists now.
    static std::vector<BrowseLine> browse_once() {
        // With -t the program ends by itself once it has listed what is known, so this gives the
        // present state, where PeerBrowse gives a history.
        auto run =
            test_support::run(environment->in_b({"/usr/bin/avahi-browse", "-rpt", "_vantle-live._udp"}),
                              {.env = peer_bus(), .timeout_ms = 30000});
        std::vector<BrowseLine> lines;
        std::stringstream out(run.out);
        for (std::string text; std::getline(out, text);)
            if (auto line = parse_browse_line(text))
                lines.push_back(*line);
        return lines;
    }

    // `avahi-publish -s` on B: another copy announcing a room.
    static LiveChild publish_on_peer(const std::string& tag) {
        // The service lasts as long as the returned child: stop() on it is how the tests make the
        // peer's room go away. The name's random word lets several be published side by side.
        return LiveChild::start(
            {.argv = environment->in_b({"/usr/bin/avahi-publish", "-s", "vantle-peer-" + random_word(),
                                        "_vantle-live._udp", "9", "t=" + tag}),
             .environment = peer_bus(),
             .piped_stdin = false});
    }

    // vantle-invoke (or another build of the harness) on host A, called line by line.
    class Editor {
      public:
        // The harness gets a home of its own and A's bus address, so it shares no saved state with
        // other runs. It stays alive across calls, and with it the announcement it made.
        explicit Editor(const std::string& program = "vantle-invoke") : m_home("nearby-editor") {
            m_child.emplace(LiveChild::start(
                {.argv = environment->in_a({std::string(VANTLE_BIN_DIR) + "/" + program}),
                 .environment = test_support::IsolatedHome::env_for(
                     m_home.path, {{"DBUS_SYSTEM_BUS_ADDRESS", environment->hosts().bus_a}})}));
        }
        // The end of its input tells the harness to finish; the wait gives it up to 30 seconds to
        // do so before the child object goes.
        ~Editor() {
            m_child->close_stdin();
            m_child->wait(30s);
        }

        // The answer line ({"ok": ...} or {"error": ...}); null when none came in time.
        Json call(const Json& args, const std::string& label = "main") {
            // One request is one line of JSON, and one answer is read before the next request is
            // written, which is what pairs them without an id.
            m_child->write(Json{{"cmd", "nearby_announce"}, {"args", args}, {"label", label}}.dump() + "\n");
            while (auto line = m_child->read_line(60s)) {
                // Parsing without exceptions turns a line that is not JSON into a discarded value,
                // which is no object. Such lines, and objects with neither "ok" nor "error", are
                // passed over.
                Json answer = Json::parse(*line, nullptr, false);
                if (answer.is_object() && (answer.contains("ok") || answer.contains("error")))
                    return answer;
            }
            // An ASSERT cannot be used in a function that returns a value, so the failure is
            // recorded and null returned; contains() on null is false, so the caller's check fails
            // too.
            ADD_FAILURE() << "no answer from vantle-invoke";
            return nullptr;
        }
        Json announce(const std::vector<std::string>& tags) { return call({{"tags", tags}}); }

        // A control line of the probe harness, and its answer.
        Json control(const Json& line) {
            // Read like the answers in call(), but the line is sent as given, without the command,
            // arguments and label.
            m_child->write(line.dump() + "\n");
            while (auto text = m_child->read_line(60s)) {
                Json answer = Json::parse(*text, nullptr, false);
                if (answer.is_object() && (answer.contains("ok") || answer.contains("error")))
                    return answer;
            }
            ADD_FAILURE() << "no answer from the harness";
            return nullptr;
        }

        // Calls with `tags` until the answer list satisfies `done` (within WAIT); every answer
        // is checked with `each` on the way.
        bool announce_until(const std::vector<std::string>& tags,
                            const std::function<bool(const Json&)>& done,
                            const std::function<void(const Json&)>& each = {}) {
            // Discovery runs in the background, so an answer shows only what has been found by
            // then. Repeating the same list is the way to poll, since it leaves the announced
            // services as they are.
            auto deadline = std::chrono::steady_clock::now() + WAIT;
            while (std::chrono::steady_clock::now() < deadline) {
                Json answer = announce(tags);
                // An error answer ends the polling at once instead of being retried until the
                // deadline.
                if (!answer.contains("ok")) {
                    ADD_FAILURE() << answer;
                    return false;
                }
                // Runs before `done`, so the answer that ends the polling is checked as well.
                if (each)
                    each(answer["ok"]);
                if (done(answer["ok"]))
                    return true;
                std::this_thread::sleep_for(200ms);
            }
            return false;
        }

      private:
        // Declared before the child so that it is destroyed after it: the home must outlast the
        // process that uses it.
        test_support::TempDir m_home;
        std::optional<LiveChild> m_child;
    };

    static inline std::unique_ptr<MdnsEnvironment> environment;
    // Made anew with the fixture for each test, so the 240 seconds and the name belong to that
    // test alone.
    nearby_test::Watchdog watchdog{testing::UnitTest::GetInstance()->current_test_info()->name(), 240s};
};

} // namespace

TEST_F(NearbyDaemon, AnAnnouncedRoomIsSeenFromThePeer) {
    PeerBrowse browse;
    Editor editor;
    std::string tag = random_tag();
    Json answer = editor.announce({tag});
    ASSERT_TRUE(answer.contains("ok")) << answer;
    // The answer lists the rooms of others, so our own tag must be absent from it.
    EXPECT_FALSE(has(answer["ok"], tag));

    ASSERT_TRUE(browse.wait_for(resolved_with(tag)));
    std::optional<BrowseLine> seen;
    // The live browse has shown the service arriving; this second, separate listing shows that it
    // is still there, and its line supplies the details checked below.
    for (const auto& line : browse_once())
        if (resolved_with(tag)(line))
            seen = line;
    ASSERT_TRUE(seen) << "avahi-browse -rpt does not list the room";
    EXPECT_TRUE(std::regex_match(seen->name, SERVICE_NAME)) << seen->name;
    EXPECT_TRUE(std::regex_match(seen->host, std::regex("vantle-[0-9a-f]{16}\\.local"))) << seen->host;
    // The host name has the same shape as the service name but must be a different one.
    EXPECT_NE(seen->host, seen->name + ".local");
    EXPECT_EQ(seen->address, "10.231.0.1");
    EXPECT_EQ(seen->port, "9");
}

TEST_F(NearbyDaemon, RoomsOfAnotherCopyComeAndGoButOurOwnNeverShow) {
    Editor editor;
    std::string own = random_tag(), theirs = random_tag();
    // Passed as the check on every answer while only our own copy announces this room.
    auto never_own = [&](const Json& tags) { EXPECT_FALSE(has(tags, own)) << tags; };

    Json first = editor.announce({own});
    ASSERT_TRUE(first.contains("ok")) << first;
    never_own(first["ok"]);

    auto publisher = publish_on_peer(theirs);
    // Our own service stays up throughout, so a wrong answer could show it at any poll, not just
    // the last.
    EXPECT_TRUE(editor.announce_until(
        {own}, [&](const Json& tags) { return has(tags, theirs); }, never_own));

    // The same room announced by the other copy too: it shows, from the other copy's service.
    auto second = publish_on_peer(own);
    // No `never_own` here: from now on the tag may rightly appear, as the peer announces it too.
    // The exclusion goes by service and not by tag.
    EXPECT_TRUE(
        editor.announce_until({own}, [&](const Json& tags) { return has(tags, own) && has(tags, theirs); }));
    second.stop();
    // With the peer's copy gone only our own service carries the tag, so it must leave the answer
    // again.
    EXPECT_TRUE(editor.announce_until({own}, [&](const Json& tags) { return !has(tags, own); }));

    publisher.stop();
    EXPECT_TRUE(editor.announce_until(
        {own}, [&](const Json& tags) { return !has(tags, theirs); }, never_own));
}

// Goes from {a, b} to {c, b}. Only A may be withdrawn and only C added; B must keep its service,
// shown by its unchanged name. C also stands where A stood in the list, so a service tied to
// position would be caught.
TEST_F(NearbyDaemon, ChangedTagsKeepTheServicesThatStay) {
    PeerBrowse browse;
    Editor editor;
    std::string a = random_tag(), b = random_tag(), c = random_tag();

    ASSERT_TRUE(editor.announce({a, b}).contains("ok"));
    auto seen_a = browse.wait_for(resolved_with(a));
    auto seen_b = browse.wait_for(resolved_with(b));
    ASSERT_TRUE(seen_a && seen_b);
    EXPECT_NE(seen_a->name, seen_b->name);

    ASSERT_TRUE(editor.announce({c, b}).contains("ok"));
    EXPECT_TRUE(browse.wait_for(removed(seen_a->name))) << "A was not withdrawn";
    auto seen_c = browse.wait_for(resolved_with(c));
    ASSERT_TRUE(seen_c);
    EXPECT_NE(seen_c->name, seen_a->name);
    EXPECT_NE(seen_c->name, seen_b->name);
    // Meaningful only after C was seen: the waits above have read the lines up to that point, and
    // a withdrawal of B would be among them.
    EXPECT_FALSE(browse.saw(removed(seen_b->name))) << "B was withdrawn";
    bool b_listed = false;
    // The name is compared as well as the tag, because a B withdrawn and published again would be
    // listed under a new name.
    for (const auto& line : browse_once())
        b_listed |= resolved_with(b)(line) && line.name == seen_b->name;
    EXPECT_TRUE(b_listed) << "B is no longer listed under its first name";

    // An empty list withdraws what is left and answers with an empty array, even if rooms of
    // others are known.
    EXPECT_EQ(editor.announce({}), (Json{{"ok", Json::array()}}));
    EXPECT_TRUE(browse.wait_for(removed(seen_b->name)));
    EXPECT_TRUE(browse.wait_for(removed(seen_c->name)));
}

TEST_F(NearbyDaemon, RefusedCallsLeaveTheAnnouncementAsItWas) {
    PeerBrowse browse;
    Editor editor;
    std::string kept = random_tag(), later = random_tag();
    ASSERT_TRUE(editor.announce({kept}).contains("ok"));
    auto seen = browse.wait_for(resolved_with(kept));
    ASSERT_TRUE(seen);

    // Nine distinct tags, one above the limit; copies would collapse into one and be accepted.
    std::vector<std::string> nine;
    for (int n = 0; n < 9; ++n)
        nine.push_back(random_tag());
    const std::string prefix = "invalid args `tags` for command `nearby_announce`: ";
    EXPECT_EQ(editor.announce(nine), (Json{{"error", "At most 8 rooms are announced at once."}}));
    // The tag list itself is valid, so the refusal can come only from the label of the calling
    // window.
    EXPECT_EQ(editor.call({{"tags", {later}}}, "permission"),
              (Json{{"error", "Only the editor finds people nearby."}}));
    EXPECT_EQ(editor.announce({"ABCDEF0123456789ABCDEF0123456789"}),
              (Json{{"error", "A room's tag must be 32 lowercase hex digits."}}));
    EXPECT_EQ(editor.call({{"tags", "x"}}),
              (Json{{"error", prefix + "invalid type: string \"x\", expected a sequence"}}));
    // One good element before the bad one: the whole list is refused, and `later` must not be
    // announced on its account.
    EXPECT_EQ(editor.call({{"tags", {later, 5}}}),
              (Json{{"error", prefix + "invalid type: integer `5`, expected a string"}}));

    // Withdrawing it now would show before the next room, which takes a probe to publish.
    ASSERT_TRUE(editor.announce({kept, later}).contains("ok"));
    ASSERT_TRUE(browse.wait_for(resolved_with(later)));
    EXPECT_FALSE(browse.saw(removed(seen->name)));
    // The lines up to the arrival of `later` have been read by now, so a service published by the
    // refused call would show among them.
    for (const auto& tag : nine)
        EXPECT_FALSE(browse.saw(resolved_with(tag)));
}

TEST_F(NearbyDaemon, NineCopiesOfOneTagAnnounceOneService) {
    vantle::network::Nearby nearby;
    std::string tag = random_tag();
    // Nine entries exceed the limit of eight only if copies count. They are merged first, leaving
    // one entry in the services map, keyed by the tag.
    auto seen = announce::nearby_announce(nearby, std::vector<std::string>(9, tag));
    ASSERT_TRUE(seen) << seen.error().message;
    ASSERT_TRUE(nearby.announcement);
    ASSERT_EQ(nearby.announcement->services.size(), 1u);
    EXPECT_TRUE(nearby.announcement->services.contains(tag));
}

TEST_F(NearbyDaemon, AFailedCheckChangesNothingInTheAnnouncement) {
    vantle::network::Nearby nearby;
    auto first = announce::nearby_announce(nearby, {random_tag(), random_tag()});
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(nearby.announcement);
    // Copies of the map and of the shared peers pointer, with the daemon's raw address, are
    // compared after each refusal. An announcement torn down and rebuilt would differ in them even
    // with the same tags.
    auto services = nearby.announcement->services;
    auto* daemon = nearby.announcement->daemon.get();
    auto peers = nearby.announcement->peers;

    std::vector<std::string> nine;
    for (int n = 0; n < 9; ++n)
        nine.push_back(random_tag());
    // One list for each kind of refusal: too many tags, and a tag of the right length whose last
    // character, g, is no hex digit.
    for (const auto& tags : {nine, std::vector<std::string>{"0123456789abcdef0123456789abcdeg"}}) {
        EXPECT_FALSE(announce::nearby_announce(nearby, tags));
        ASSERT_TRUE(nearby.announcement);
        EXPECT_EQ(nearby.announcement->services, services);
        EXPECT_EQ(nearby.announcement->daemon.get(), daemon);
        EXPECT_EQ(nearby.announcement->peers, peers);
    }
}

TEST_F(NearbyDaemon, RepeatingTheListChangesNothingAndOwnServicesStayOut) {
    vantle::network::Nearby nearby;
    std::string tag = random_tag();
    auto first = announce::start_announcement(nearby, {tag});
    ASSERT_TRUE(first) << first.error();
    auto services = nearby.announcement->services;
    // Our own browse finds our own service (nobody else has this tag); the answer still leaves it out.
    auto found_own = [&] { return has(Json(peer_room_tags(*nearby.announcement->peers, {})), tag); };
    auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!found_own() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    // Needed before the repeated call: had the browse not found our service yet, its absence from
    // the answer would prove nothing about the exclusion.
    ASSERT_TRUE(found_own()) << "our own service was not found";
    auto again = announce::start_announcement(nearby, {tag});
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(has(Json(*again), tag));
    // The map holds the full service names too, so equality shows that the repeated list published
    // nothing under a new name.
    EXPECT_EQ(nearby.announcement->services, services);
}

TEST_F(NearbyDaemon, ALoadOfTheEditorPageAndTheFinalExitEachEndTheAnnouncement) {
    PeerBrowse browse;
    Editor editor("vantle-invoke-probe");
    // Both verbs go to the same harness process. The second round also shows that an announcement
    // can be made again after the page load ended the first.
    for (const char* verb : {"page_load", "exit"}) {
        SCOPED_TRACE(verb);
        const std::string tag = random_tag();
        ASSERT_TRUE(editor.announce({tag}).contains("ok"));
        auto seen = browse.wait_for(resolved_with(tag));
        ASSERT_TRUE(seen);
        // The control line is answered with a null result; the withdrawal itself is then observed
        // from the peer.
        EXPECT_EQ(editor.control({{"harness", verb}}), Json({{"ok", nullptr}}));
        EXPECT_TRUE(browse.wait_for(removed(seen->name)));
    }
}

TEST_F(NearbyDaemon, ShutdownWithdrawsEveryServiceAndEndsTheBrowse) {
    PeerBrowse browse;
    vantle::network::Nearby nearby;
    std::vector<std::string> tags = {random_tag(), random_tag()};
    std::sort(tags.begin(), tags.end());
    auto first = announce::start_announcement(nearby, tags);
    ASSERT_TRUE(first) << first.error();
    std::vector<std::string> names;
    for (const auto& tag : tags) {
        auto seen = browse.wait_for(resolved_with(tag));
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->name, instance_of(nearby.announcement->services.at(tag)));
        names.push_back(seen->name);
    }

    // A weak pointer watches the peers without keeping them alive, so it expires when the last
    // real owner, the browse thread, lets go.
    std::weak_ptr<vantle::network::nearby::NearbyPeers> peers;
    {
        // The mutex guards the announcement. It is taken out under the lock, leaving the Nearby
        // empty, and then handed to shutdown by move.
        std::lock_guard lock(nearby.mutex);
        auto taken = std::exchange(nearby.announcement, std::nullopt);
        // Must be read before the announcement is moved into shutdown.
        peers = taken->peers;
        announce::shutdown(std::move(*taken));
    }
    EXPECT_FALSE(nearby.announcement);
    for (const auto& name : names)
        EXPECT_TRUE(browse.wait_for(removed(name))) << name;
    // The browse thread lets go of the peers once the closed stream is drained.
    auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!peers.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(peers.expired());

    // The next call starts anew: a new responder, new names.
    auto again = announce::start_announcement(nearby, {tags[0]});
    ASSERT_TRUE(again) << again.error();
    // The browse still keeps the first round's line for this tag, which would match at once.
    // Requiring another name makes the wait look for the new service.
    auto seen =
        browse.wait_for([&](const BrowseLine& l) { return resolved_with(tags[0])(l) && l.name != names[0]; });
    EXPECT_TRUE(seen);
}

namespace {

// A private pair of hosts whose daemon on A this test stops.
class NearbyDaemonGone : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Its test runs in a child of its own then, which opens its own hosts.
        if (!test_support::alone_in_process())
            return;
        environment = MdnsEnvironment::open(MdnsEnvironment::Sharing::Private);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", environment->hosts().bus_a.c_str(), 1);
    }
    static void TearDownTestSuite() { environment.reset(); }

    static inline std::unique_ptr<MdnsEnvironment> environment;
    nearby_test::Watchdog watchdog{testing::UnitTest::GetInstance()->current_test_info()->name(), 240s};
};

} // namespace

TEST_F(NearbyDaemonGone, TheBrowseEndsAndTheAnnouncementStaysUntilAnEmptyList) {
    RUN_IN_OWN_PROCESS();
    // kill() with zero or a negative number signals a whole group of processes, so the pid is
    // checked before it is used.
    ASSERT_GT(environment->hosts().avahi_a, 0);
    vantle::network::Nearby nearby;
    std::string tag = random_tag();
    auto first = announce::start_announcement(nearby, {tag});
    ASSERT_TRUE(first) << first.error();
    // A copy on purpose: it adds one owner, and the falling count shows when the browse thread has
    // ended.
    auto peers = nearby.announcement->peers;
    ASSERT_EQ(peers.use_count(), 3); // the announcement, the browse thread and this test

    ASSERT_EQ(::kill(environment->hosts().avahi_a, SIGTERM), 0);
    // The browse stream closes and its thread lets go of the peers.
    auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (peers.use_count() > 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // Left are the announcement and this test. A count of 1 would mean that the announcement had
    // been dropped along with the daemon.
    EXPECT_EQ(peers.use_count(), 2);

    // A new room cannot be registered; what was announced stays.
    std::vector<std::string> both = {tag, random_tag()};
    std::sort(both.begin(), both.end());
    // The list keeps the announced room and adds one. The new one needs the daemon, so the call
    // fails with the Network kind, and the earlier room's entry must survive.
    auto refused = announce::nearby_announce(nearby, both);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, announce::NearbyError::Network);
    EXPECT_TRUE(refused.error().message.starts_with("The local network could not be reached: "))
        << refused.error().message;
    ASSERT_TRUE(nearby.announcement);
    EXPECT_TRUE(nearby.announcement->services.contains(tag));
    EXPECT_EQ(nearby.announcement->services.size(), 1u);

    // Clearing works although the daemon is gone: withdrawal must not depend on its answer, or the
    // stale announcement could not be removed.
    auto emptied = announce::start_announcement(nearby, {});
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->empty());
    EXPECT_FALSE(nearby.announcement);
}

namespace {

// A private pair of hosts joined by two links: the peer's services are seen on two interfaces.
class NearbyTwoLinks : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Its test runs in a child of its own then, which opens its own hosts.
        if (!test_support::alone_in_process())
            return;
        environment = MdnsEnvironment::open(MdnsEnvironment::Sharing::PrivateWithTwoLinks);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", environment->hosts().bus_a.c_str(), 1);
    }
    static void TearDownTestSuite() { environment.reset(); }

    static LiveChild publish_on_peer(const std::string& tag) {
        return LiveChild::start(
            {.argv = environment->in_b({"/usr/bin/avahi-publish", "-s", "vantle-peer-" + random_word(),
                                        "_vantle-live._udp", "9", "t=" + tag}),
             .environment = {{"DBUS_SYSTEM_BUS_ADDRESS", environment->hosts().bus_b}},
             .piped_stdin = false});
    }

    // The condition is evaluated once more after the loop, so one that comes true during the last
    // sleep still counts.
    static bool wait_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + WAIT;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return done();
    }

    static inline std::unique_ptr<MdnsEnvironment> environment;
    nearby_test::Watchdog watchdog{testing::UnitTest::GetInstance()->current_test_info()->name(), 240s};
};

} // namespace

TEST_F(NearbyTwoLinks, AServiceStaysWhileOneOfItsInstancesRemains) {
    RUN_IN_OWN_PROCESS();
    // Uses the responder and discovery directly, without an announcement, so the peers hold just
    // what the browse finds.
    auto daemon = vantle::network::mdns::Responder::start();
    ASSERT_TRUE(daemon) << daemon.error();
    auto peers = vantle::network::nearby::start_discovery(**daemon);
    ASSERT_TRUE(peers) << peers.error();
    auto tags_now = [&] { return Json(peer_room_tags(**peers, {})); };

    // Host A's own view, per interface.
    std::string second_link = environment->hosts().netns_a + "w";
    // Runs without -r, since finding and removal per interface are enough here. It tells the test
    // when the daemon has noticed the link change.
    LiveChild watch =
        LiveChild::start({.argv = environment->in_a({"/usr/bin/avahi-browse", "-p", "_vantle-live._udp"}),
                          .environment = {{"DBUS_SYSTEM_BUS_ADDRESS", environment->hosts().bus_a}},
                          .piped_stdin = false});
    // Reads forward and drops the lines that do not match, so events must be asked for in the
    // order they happen. The semicolons around the interface name keep it from matching part of a
    // longer name. The time limit applies to each line.
    auto watch_for = [&](char op, const std::string& interface) {
        while (auto text = watch.read_line(WAIT)) {
            auto line = parse_browse_line(*text);
            if (line && line->op == op && text->find(";" + interface + ";") != std::string::npos)
                return true;
        }
        return false;
    };

    std::string tag = random_tag(), marker = random_tag();
    LiveChild publisher = publish_on_peer(tag);
    // The service must have been seen on the second link before that link goes down; otherwise
    // there would be no instance to lose.
    ASSERT_TRUE(watch_for('+', second_link));
    ASSERT_TRUE(wait_until([&] { return has(tags_now(), tag); }));

    // One instance goes with the second link; the service stays.
    auto down = test_support::run(
        {nearby_test::ip_program(), "-n", environment->hosts().netns_a, "link", "set", second_link, "down"});
    ASSERT_EQ(down.exit_code, 0) << down.err;
    // Waits for the daemon's own report, as the link command returning does not mean that the
    // removal has been announced.
    ASSERT_TRUE(watch_for('-', second_link));
    // The daemon reports in order: once a later service is resolved, the removal has been seen.
    LiveChild later = publish_on_peer(marker);
    ASSERT_TRUE(wait_until([&] { return has(tags_now(), marker); }));
    // The peer is still reachable over the first link, so the tag must remain; dropping it at the
    // first removal would fail here.
    EXPECT_TRUE(has(tags_now(), tag)) << tags_now();

    // The last instance goes: the service goes.
    publisher.stop();
    // Stopping the publisher ends the remaining instance, and the tag must now leave the list.
    // This shows that the earlier removal was counted and not simply ignored for good.
    EXPECT_TRUE(wait_until([&] { return !has(tags_now(), tag); })) << tags_now();
    watch.stop();
}
