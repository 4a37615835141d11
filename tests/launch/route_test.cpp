// Launch routing of links: accepted and refused links with their log lines and queue records,
// and the order of events within one batch.

#include "launch/route.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantle::launch;
using base::url::Url;
using test_launch::capture_stderr;
using test_launch::RecordingSink;

// Digits and lower-case letters up to v, at the exact length a room must have. The refusal cases
// use 31 and 33 characters, and the same text in upper case.
const std::string room = "0123456789abcdefghijklmnopqrstuv"; // 32 characters
// One group is in upper case on purpose of the checks below: the id has to be accepted in mixed
// case and come back with its case unchanged.
const std::string uuid = "123e4567-E89B-12d3-a456-426614174000";
// Hex digits in both cases, 32 in all, which is the shortest secret accepted.
const std::string secret32 = "0123456789abcdefABCDEF0123456789";

struct Routed {
    std::string log;
    std::vector<std::string> calls;
    std::vector<OpenRequest> opens;
    std::vector<RoomLink> rooms;
    std::vector<CloudLink> clouds;
};

// Parses the texts, routes them as one batch into fresh queues and gathers what came out. Since
// nothing carries over between calls, each result shows the effect of its own batch alone.
Routed route(const std::vector<std::string>& texts) {
    std::vector<Url> links;
    for (const auto& text : texts) {
        auto url = Url::parse(text);
        // A text that does not parse fails the test but is left out of the batch, so the failed
        // result is not dereferenced.
        EXPECT_TRUE(url) << text;
        if (url)
            links.push_back(std::move(*url));
    }
    RecordingSink sink;
    PendingOpen open;
    PendingRooms rooms;
    PendingCloudLinks clouds;
    Routed result;
    // The log is taken from standard error itself, so the comparison covers the complete text
    // written during routing, including the newline. An empty log means that nothing was refused.
    result.log = capture_stderr([&] { route_launch_urls({sink, open, rooms, clouds}, links); });
    result.calls = sink.calls;
    result.opens = open.take_all();
    result.rooms = rooms.take_all();
    result.clouds = clouds.take_all();
    return result;
}

std::string refused(std::string_view action, std::string_view error) {
    return "[deep-link] refused " + std::string(action) + ": " + std::string(error) + "\n";
}

TEST(RouteLaunchUrls, NothingToRoute) {
    // An empty batch and links of foreign schemes give the same result. A foreign scheme is passed
    // over without a log line, even when the rest looks like a known action, whereas an unknown
    // action under one of the application's own schemes is logged as refused.
    for (const auto& links :
         std::vector<std::vector<std::string>>{{}, {"https://open/?file=a.stq", "sc://join"}}) {
        auto r = route(links);
        EXPECT_EQ(r.log, "");
        EXPECT_TRUE(r.calls.empty());
        EXPECT_TRUE(r.opens.empty() && r.rooms.empty() && r.clouds.empty());
    }
}

TEST(RouteLaunchUrls, OpenLinksAccepted) {
    struct Case {
        std::string link;
        OpenRequest expected;
    };
    // When file is repeated the last value counts, so x.fig followed by y.stq gives y.stq; room,
    // server and url take the first instead. An empty node becomes no node. Query values are
    // form-decoded, which turns both %20 and + into a space: my%20plan+2.stq becomes "my plan
    // 2.stq". The extension is matched without regard to case, and separators, doubled or
    // backward, are kept as written.
    const Case cases[] = {
        {"vantle://open?file=designs/home.stq&node=12", {"designs/home.stq", "12", true}},
        {"korvelan://open?file=a.stq&node=", {"a.stq", std::nullopt, true}},
        {"glassriver://open?file=x.fig&file=y.stq&other=1", {"y.stq", std::nullopt, true}},
        {"vantle://open?file=a//b.FIG", {"a//b.FIG", std::nullopt, true}},
        {"vantle://open?file=a\\b.stq", {"a\\b.stq", std::nullopt, true}},
        {"vantle://open?file=my%20plan+2.stq&node=1%3A2", {"my plan 2.stq", "1:2", true}},
        {"VANTLE://open/?file=%C3%BC.fig#x", {"\u00fc.fig", std::nullopt, true}},
    };
    for (const auto& c : cases) {
        auto r = route({c.link});
        EXPECT_EQ(r.log, "") << c.link;
        ASSERT_EQ(r.opens.size(), 1u) << c.link;
        EXPECT_EQ(r.opens[0], c.expected) << c.link;
        // The event carries null because the request itself waits in the queue; the page is told
        // that there is something to take, not what it is.
        EXPECT_EQ(r.calls, (std::vector<std::string>{"emit open-associated-files null", "focus main"}));
    }
}

TEST(RouteLaunchUrls, RefusedLinksWriteOneLine) {
    // The file name is judged after decoding, and both slash styles count as separators. A drive
    // prefix such as C: makes a path absolute even with no slash behind it, and a single-dot
    // segment is refused under the same error as a double one. In ".fig/x" the last segment is x,
    // so the extension in the folder name does not help. Actions are case-sensitive and are logged
    // undecoded, as a%22b shows. With two rooms the first counts, so a good second one does not
    // rescue a bad first. A provider is one path segment of lower-case letters.
    const std::pair<std::string, std::string> cases[] = {
        {"vantle://open", refused("open", "MissingFile")},
        {"vantle://open?file=", refused("open", "MissingFile")},
        {"vantle://open?node=1", refused("open", "MissingFile")},
        {"vantle://open?file=/a.stq", refused("open", "AbsolutePath")},
        {"vantle://open?file=\\a.fig", refused("open", "AbsolutePath")},
        {"vantle://open?file=C:a.fig", refused("open", "AbsolutePath")},
        {"vantle://open?file=a/../b.stq", refused("open", "ParentSegment")},
        {"vantle://open?file=./b.fig", refused("open", "ParentSegment")},
        {"vantle://open?file=a\\..\\b.fig", refused("open", "ParentSegment")},
        {"vantle://open?file=notes.txt", refused("open", "BadExtension")},
        {"vantle://open?file=.fig/x", refused("open", "BadExtension")},
        {"vantle://Open?file=a.stq", refused("Open", "UnknownAction(\"Open\")")},
        {"vantle:open", "[deep-link] refused : UnknownAction(\"\")\n"},
        {"vantle://share?x", refused("share", "UnknownAction(\"share\")")},
        {"vantle://a%22b", refused("a%22b", "UnknownAction(\"a%22b\")")},
        {"vantle://join?room=" + std::string(31, 'a'), refused("join", "BadRoom")},
        {"vantle://join?room=" + std::string(33, 'a'), refused("join", "BadRoom")},
        {"vantle://join?room=0123456789ABCDEFGHIJKLMNOPQRSTUV", refused("join", "BadRoom")},
        {"vantle://join?server=https://s/", refused("join", "BadRoom")},
        {"vantle://join?room=bad&room=" + room, refused("join", "BadRoom")},
        {"vantle://oauth/a-b", refused("oauth", "BadOAuthProvider")},
        {"vantle://oauth/Google", refused("oauth", "BadOAuthProvider")},
        {"vantle://oauth/x/y", refused("oauth", "BadOAuthProvider")},
        {"vantle://oauth/", refused("oauth", "BadOAuthProvider")},
        {"vantle://oauth", refused("oauth", "BadOAuthProvider")},
        {"vantle://oauth/g1", refused("oauth", "BadOAuthProvider")},
    };
    // A refusal writes its one line and has no other effect: no event, no focus change and no
    // queue entry.
    for (const auto& [link, line] : cases) {
        auto r = route({link});
        EXPECT_EQ(r.log, line) << link;
        EXPECT_TRUE(r.calls.empty()) << link;
        EXPECT_TRUE(r.opens.empty() && r.rooms.empty() && r.clouds.empty()) << link;
    }
}

TEST(RouteLaunchUrls, JoinLinks) {
    struct Case {
        std::string tail; // after the room
        std::optional<std::string> server, pass;
    };
    // The longest pass that is kept. One character more, 4097 in all, and the pass is dropped
    // while the room still opens.
    const std::string pass4096(4096, 'p');
    // A bad server or pass does not refuse the join; that field is left empty and the room is
    // queued. An accepted server is reduced to its origin: lower-case host, no trailing slash, and
    // no port where it is the scheme's default, so :443 goes from https and :8080 stays. A path,
    // query, fragment, user name or other scheme drops the server. The pass is read from the
    // fragment alone, so one in the query is ignored, and the first of several counts.
    const Case cases[] = {
        {"", std::nullopt, std::nullopt},
        {"&server=https%3A%2F%2FRooms.Example.com", "https://rooms.example.com", std::nullopt},
        {"&server=https://rooms.example.com:443/", "https://rooms.example.com", std::nullopt},
        {"&server=http://rooms.example.com:80", "http://rooms.example.com", std::nullopt},
        {"&server=http://127.0.0.1:8080/", "http://127.0.0.1:8080", std::nullopt},
        {"&server=https://s/&server=https://t/", "https://s", std::nullopt},
        {"&server=https://s/x", std::nullopt, std::nullopt},
        {"&server=https://s/?q", std::nullopt, std::nullopt},
        {"&server=https://s/%23f", std::nullopt, std::nullopt},
        {"&server=https://u:p@s/", std::nullopt, std::nullopt},
        {"&server=ftp://s/", std::nullopt, std::nullopt},
        {"&server=not a url", std::nullopt, std::nullopt},
        {"#pass=abc-._XYZ09", std::nullopt, "abc-._XYZ09"},
        {"#x=1&pass=ok&pass=later", std::nullopt, "ok"},
        {"#pass=" + pass4096, std::nullopt, pass4096},
        {"#pass=" + pass4096 + "p", std::nullopt, std::nullopt},
        {"#pass=a%20b", std::nullopt, std::nullopt},
        {"#pass=a+b", std::nullopt, std::nullopt},
        {"#pass=", std::nullopt, std::nullopt},
        {"#", std::nullopt, std::nullopt},
        {"&pass=inquery", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The tail follows the room directly, so one starting with & continues the query and one
        // starting with # opens the fragment.
        std::string link = "vantle://join?room=" + room + c.tail;
        auto r = route({link});
        EXPECT_EQ(r.log, "") << link;
        ASSERT_EQ(r.rooms.size(), 1u) << link;
        EXPECT_EQ(r.rooms[0], (RoomLink{room, c.server, c.pass})) << link;
        EXPECT_EQ(r.calls, (std::vector<std::string>{"emit open-room-links null", "focus main"}));
    }
}

TEST(RouteLaunchUrls, CloudLinksAccepted) {
    using K = CloudLinkKind;
    // The target address sits in the url parameter, and its first value counts. The secret is the
    // fragment of the outer link, not part of the target. The target's own ? and & have to be
    // escaped: a bare & would end the url parameter, while %26 reaches the target as &. So
    // "/open%3F%26version%3D" with an id and "%26" decodes to "?&version=<id>&", whose empty
    // pieces are skipped. The path decides the kind, and with a bare "/" it is Server with an
    // empty id.
    const std::pair<std::string, CloudLink> cases[] = {
        {"vantle://cloud?url=https%3A%2F%2Fc.example.com%2F",
         {K::Server, "", "https://c.example.com", {}, {}}},
        {"vantle://cloud/?url=http://c.example.com:8080",
         {K::Server, "", "http://c.example.com:8080", {}, {}}},
        {"vantle://cloud?url=https://c/share/" + uuid + "#" + secret32,
         {K::Share, uuid, "https://c", secret32, {}}},
        {"vantle://cloud?url=https://c/invitations/" + uuid + "#" + std::string(128, 'f'),
         {K::Invitations, uuid, "https://c", std::string(128, 'f'), {}}},
        {"vantle://cloud?url=https://c:443/community/" + uuid + "/open",
         {K::Community, uuid, "https://c", {}, {}}},
        {"vantle://cloud?url=" + std::string("https://c/community/") + uuid + "/open%3Fversion%3D" + uuid,
         {K::Community, uuid, "https://c", {}, uuid}},
        {"vantle://cloud?url=" + std::string("https://c/community/") + uuid + "/open%3F%26version%3D" + uuid +
             "%26",
         {K::Community, uuid, "https://c", {}, uuid}},
        {"vantle://cloud?other=1&url=https://c/&url=ftp://x/", {K::Server, "", "https://c", {}, {}}},
    };
    for (const auto& [link, expected] : cases) {
        auto r = route({link});
        EXPECT_EQ(r.log, "") << link;
        ASSERT_EQ(r.clouds.size(), 1u) << link;
        // Comparing the whole record also checks the fields a kind does not use: Server and
        // Community carry no secret, and a version appears for Community alone.
        EXPECT_EQ(r.clouds[0], expected) << link;
        EXPECT_EQ(r.calls, (std::vector<std::string>{"emit open-cloud-links null", "focus main"}));
    }
}

TEST(RouteLaunchUrls, CloudLinksRefused) {
    // Lacks the secret that a share link needs, so used on its own it is one of the refused cases.
    // Each case below adds a single flaw to this base or to the next one.
    const std::string share = "https://c/share/" + uuid;
    const std::string community = "https://c/community/" + uuid + "/open";
    // Present but empty is not the same as absent: a bare # on a server or community link and a
    // bare %3F on the target are refused, though the same links without them pass. A share or
    // invitation needs 32 to 128 hex digits; 31 letters a and a g have the right length and fail
    // on the g. A version query may hold one version with a valid id and nothing else, so the same
    // version given twice is refused. Paths must match exactly, without a trailing slash or
    // further segment.
    const std::string links[] = {
        "vantle://cloud",
        "vantle://cloud?url=",
        "vantle://cloud?url=https://c/%23x",        // a target fragment
        "vantle://cloud?url=https%3A%2F%2Fc%2F#",   // an empty link fragment refuses kind server
        "vantle://cloud?url=https%3A%2F%2Fc%2F#ab", // so does any other
        "vantle://cloud?url=https%3A%2F%2Fc%2F%3Fq",
        "vantle://cloud?url=https%3A%2F%2Fc%2F%3F",
        "vantle://cloud?url=https://c//",
        "vantle://cloud/x?url=https%3A%2F%2Fc%2F",
        "vantle://cloud?url=ftp://c/",
        "vantle://cloud?url=https://u@c/",
        "vantle://cloud?url=https://:p@c/",
        "vantle://cloud?url=c/",
        "vantle://cloud?url=" + share + "#" + std::string(31, 'a'),
        "vantle://cloud?url=" + share + "#" + std::string(129, 'a'),
        "vantle://cloud?url=" + share + "#" + std::string(31, 'a') + "g",
        "vantle://cloud?url=" + share,
        "vantle://cloud?url=" + share + "/#" + secret32,
        "vantle://cloud?url=" + share + "%3Fx%3D1#" + secret32,
        "vantle://cloud?url=https://c/share/not-a-uuid#" + secret32,
        "vantle://cloud?url=https://c/share#" + secret32,
        "vantle://cloud?url=https://c/invitations/" + uuid + "x#" + secret32,
        "vantle://cloud?url=" + community + "%3F",
        "vantle://cloud?url=" + community + "%3Fversion%3D" + uuid + "%26x%3D1",
        "vantle://cloud?url=" + community + "%3Fversion%3D" + uuid + "%26version%3D" + uuid,
        "vantle://cloud?url=" + community + "%3Fv%3D" + uuid,
        "vantle://cloud?url=" + community + "%3Fversion%3Dx",
        "vantle://cloud?url=" + community + "#",
        "vantle://cloud?url=https://c/community/" + uuid,
        "vantle://cloud?url=https://c/community/" + uuid + "/open/",
        "vantle://cloud?url=https://c/community/" + uuid + "/edit",
        "vantle://cloud?url=https://c/files/" + uuid,
    };
    for (const auto& link : links) {
        auto r = route({link});
        // Whatever the flaw, the log gives the one error name, so a failing case is told apart by
        // the link printed with it.
        EXPECT_EQ(r.log, refused("cloud", "BadCloudLink")) << link;
        EXPECT_TRUE(r.calls.empty()) << link;
        EXPECT_TRUE(r.clouds.empty()) << link;
    }
}

TEST(RouteLaunchUrls, OAuthEmitsAtOnce) {
    // The query is passed on raw, with its leading ? and its escapes, so %20 and + arrive
    // undecoded. A lone ? is kept as "?", a missing query becomes an empty string, and the
    // fragment is left out.
    const std::pair<std::string, std::string> cases[] = {
        {"vantle://oauth/google?code=a%20b&state=x+y",
         R"({"provider":"google","query":"?code=a%20b&state=x+y"})"},
        {"korvelan://oauth/github?", R"({"provider":"github","query":"?"})"},
        {"glassriver://oauth/x#frag", R"({"provider":"x","query":""})"},
    };
    for (const auto& [link, payload] : cases) {
        auto r = route({link});
        EXPECT_EQ(r.log, "") << link;
        // Unlike the other kinds, a sign-in has no queue: the event itself carries the data, so
        // there is nothing to take later.
        EXPECT_EQ(r.calls, (std::vector<std::string>{"emit oauth-callback " + payload, "focus main"}))
            << link;
    }
}

TEST(RouteLaunchUrls, OneBatchAnnouncesEachQueueOnceInOrder) {
    // The kinds are mixed so that link order and event order differ: the cloud link comes first
    // here and is announced last.
    auto r = route({
        "vantle://cloud?url=https://c/",
        "vantle://join?room=" + room,
        "vantle://oauth/first?a=1",
        "vantle://open?file=one.stq",
        "https://example.com/",
        "vantle://nope",
        "vantle://open?file=two.fig&node=n",
        "vantle://oauth/second",
        "vantle://join?room=" + std::string(32, 'z'),
    });
    // The refused link adds one line and does not stop the batch, as the links after it are still
    // routed. The https link adds no line.
    EXPECT_EQ(r.log, refused("nope", "UnknownAction(\"nope\")"));
    // Sign-ins come out first, one event each in link order. Then each queue that gained entries
    // is announced once, in the fixed order files, rooms, clouds; the two open links therefore
    // share one event. Each event is followed by its own focus call.
    EXPECT_EQ(r.calls, (std::vector<std::string>{
                           R"(emit oauth-callback {"provider":"first","query":"?a=1"})",
                           "focus main",
                           R"(emit oauth-callback {"provider":"second","query":""})",
                           "focus main",
                           "emit open-associated-files null",
                           "focus main",
                           "emit open-room-links null",
                           "focus main",
                           "emit open-cloud-links null",
                           "focus main",
                       }));
    // Within a queue the entries keep the order of their links, even with other kinds between
    // them.
    EXPECT_EQ(r.opens, (std::vector<OpenRequest>{{"one.stq", std::nullopt, true}, {"two.fig", "n", true}}));
    ASSERT_EQ(r.rooms.size(), 2u);
    EXPECT_EQ(r.rooms[0].room, room);
    EXPECT_EQ(r.rooms[1].room, std::string(32, 'z'));
    EXPECT_EQ(r.clouds.size(), 1u);
}

TEST(RouteLaunchUrls, BatchesFollowEarlierEntries) {
    RecordingSink sink;
    PendingOpen open;
    PendingRooms rooms;
    PendingCloudLinks clouds;
    // The same context serves both calls below, and nothing is taken in between, so the second
    // batch has to be added behind the first.
    LaunchContext app{sink, open, rooms, clouds};
    auto link = *Url::parse("vantle://open?file=a.stq");
    route_launch_urls(app, {link});
    route_launch_urls(app, {link, *Url::parse("vantle://open?file=b.stq")});
    auto taken = open.take_all();
    // One entry from the first batch and two from the second make three.
    ASSERT_EQ(taken.size(), 3u); // the same link twice is queued twice
    EXPECT_EQ(taken[0].path, "a.stq");
    EXPECT_EQ(taken[1].path, "a.stq");
    EXPECT_EQ(taken[2].path, "b.stq");
    EXPECT_TRUE(rooms.take_all().empty());
}

TEST(CloudSteps, SecretsAndVersions) {
    // The limits are inclusive: 32 and 128 digits pass, 31 and 129 fail.
    EXPECT_TRUE(valid_secret(secret32));
    EXPECT_FALSE(valid_secret(""));
    EXPECT_FALSE(valid_secret(std::string(31, '0')));
    EXPECT_TRUE(valid_secret(std::string(128, 'A')));
    EXPECT_FALSE(valid_secret(std::string(129, 'A')));
    // The result has two layers. No query at all is a success holding no version, while an empty
    // query, as left by a bare ?, is an error.
    EXPECT_EQ(read_cloud_version(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(read_cloud_version("version=" + uuid).value(), uuid);
    EXPECT_FALSE(read_cloud_version("").has_value());
    EXPECT_EQ(read_cloud_version("&version=" + uuid + "&").value(), uuid);
    // A name without = and a value is an error, not a missing version.
    EXPECT_EQ(read_cloud_version("version").error().kind, LaunchError::BadCloudLink);
}

} // namespace
