// The version rule of the update check, the build-metadata tie-break beneath it, and the reasons
// the URL parser gives for an address it refuses.
#include "base/semver.hpp"
#include "base/url.hpp"
#include "updates/updater.hpp"

#include <gtest/gtest.h>

using vantle::updates::UpdateChannel;

namespace {

// A text that does not parse is recorded as a failure naming it, and a default Version is returned
// in its place, so a loop over a table goes on to its remaining rows.
base::semver::Version v(const char* text) {
    auto parsed = base::semver::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : base::semver::Version{};
}

} // namespace

// The running version has a channel of its own, and each row depends on whether that is the
// channel asked for. If so, the release has to rank higher: 1.5.0-rc.1 is above 1.4.0 but below
// 1.5.0. If not, it only has to differ, so 1.4.0 asking for nightly is offered 1.3.0 but not
// 1.4.0.
TEST(UpdateRule, OffersByChannelAndPrecedence) {
    struct Case {
        const char* running;
        UpdateChannel channel;
        const char* release;
        bool offered;
    } cases[] = {
        {"1.4.0", UpdateChannel::Stable, "1.5.0", true},
        {"1.4.0", UpdateChannel::Stable, "1.4.0", false},
        {"1.4.0", UpdateChannel::Stable, "1.3.9", false},
        {"1.4.0", UpdateChannel::Stable, "1.5.0-rc.1", true},
        {"1.5.0", UpdateChannel::Stable, "1.5.0-rc.1", false},
        // A nightly build asking for stable is offered anything that differs, even lower.
        {"1.5.0-nightly.3", UpdateChannel::Stable, "1.4.0", true},
        {"1.5.0-nightly.3", UpdateChannel::Stable, "1.5.0-nightly.3", false},
        {"1.5.0-nightly.3", UpdateChannel::Stable, "1.5.0-nightly.3+b", true},
        // A stable build asking for nightly: the same.
        {"1.4.0", UpdateChannel::Nightly, "1.3.0", true},
        {"1.4.0", UpdateChannel::Nightly, "1.4.0", false},
        {"1.5.0-nightly.3", UpdateChannel::Nightly, "1.5.0-nightly.4", true},
        {"1.5.0-nightly.3", UpdateChannel::Nightly, "1.5.0-nightly.2", false},
        // Build metadata breaks a tie of precedence within the channel.
        {"1.4.0+a", UpdateChannel::Stable, "1.4.0+b", true},
        {"1.4.0+b", UpdateChannel::Stable, "1.4.0+a", false},
        {"1.4.0", UpdateChannel::Stable, "1.4.0+a", true},
        {"1.4.0+a", UpdateChannel::Stable, "1.4.0", false},
        {"1.4.0+9", UpdateChannel::Stable, "1.4.0+10", true},
        {"1.4.0+10", UpdateChannel::Stable, "1.4.0+a", true},
        {"1.4.0+a", UpdateChannel::Stable, "1.4.0+10", false},
        {"1.4.0+a", UpdateChannel::Stable, "1.4.0+a.1", true},
        // Pre-release identifiers: numbers below words, numbers by value.
        {"1.0.0-2", UpdateChannel::Stable, "1.0.0-10", true},
        {"1.0.0-10", UpdateChannel::Stable, "1.0.0-alpha", true},
        {"1.0.0-alpha", UpdateChannel::Stable, "1.0.0-10", false},
        {"1.0.0-alpha", UpdateChannel::Stable, "1.0.0-alpha.1", true},
        {"1.0.0-alpha.beta", UpdateChannel::Stable, "1.0.0-alpha.1", false},
        {"0.18.0-beta.15", UpdateChannel::Stable, "0.18.0", true},
        {"0.18.0-beta.15", UpdateChannel::Stable, "0.18.0-beta.15", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vantle::updates::should_offer(c.channel, v(c.running), v(c.release)), c.offered)
            << c.running << " asking " << (c.channel == UpdateChannel::Stable ? "stable" : "nightly")
            << " about " << c.release;
}

// The first pre-release identifier decides, and it has to be nightly in lower case. In
// beta.nightly it comes second and in +nightly it is build metadata, so both count as stable.
TEST(UpdateRule, NightlyOnlyByTheFirstIdentifier) {
    EXPECT_EQ(vantle::updates::build_channel(v("1.2.0-nightly.7")), UpdateChannel::Nightly);
    EXPECT_EQ(vantle::updates::build_channel(v("1.2.0-nightly")), UpdateChannel::Nightly);
    EXPECT_EQ(vantle::updates::build_channel(v("1.2.0-beta.nightly")), UpdateChannel::Stable);
    EXPECT_EQ(vantle::updates::build_channel(v("1.2.0-Nightly.1")), UpdateChannel::Stable);
    EXPECT_EQ(vantle::updates::build_channel(v("1.2.0+nightly")), UpdateChannel::Stable);
}

// Port 99999 is above 65535, 256 does not fit an octet, 0x100000000 is one past the largest 32-bit
// address, and 1:2:3 has three of eight groups with no :: to stand for the rest. With the user or
// the port taken away, user@ and :443 leave no host.
TEST(UrlReasons, EachRefusalSaysWhy) {
    struct Case {
        const char* input;
        const char* text;
    } cases[] = {
        {"download/latest.json", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://user@/x", "empty host"},
        {"https://:443/x", "empty host"},
        {"https://example.com:99999/", "invalid port number"},
        {"https://example.com:8a/", "invalid port number"},
        {"https://1.2.3.256/", "invalid IPv4 address"},
        {"https://0x100000000/", "invalid IPv4 address"},
        {"https://[::1/", "invalid IPv6 address"},
        {"https://[1:2:3]/", "invalid IPv6 address"},
        {"https://exa mple.com/", "invalid domain character"},
        {"https://a<b/", "invalid domain character"},
        {"https://xn--a.com/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto parsed = base::url::Url::parse_with_reason(c.input);
        ASSERT_FALSE(parsed) << c.input;
        EXPECT_EQ(parsed.error().message, c.text) << c.input;
        // The form without a reason has to refuse the same input, or callers of the two would
        // disagree.
        EXPECT_FALSE(base::url::Url::parse(c.input)) << c.input;
    }
    // A mailto address is valid by itself but has no hierarchical path to resolve a relative
    // reference against, so the reason differs from that for a missing base.
    auto base = base::url::Url::parse("mailto:someone@example.com");
    ASSERT_TRUE(base);
    auto relative = base::url::Url::parse_with_reason("other", &*base);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message, "relative URL with a cannot-be-a-base base");
    EXPECT_TRUE(base::url::Url::parse_with_reason("https://example.com/download/latest.json"));
}

// Identifiers are compared from the left: numbers by value, so 01 equals 1, words by character
// code, so B (66) is below a (97), and a number below a word. After an equal start the longer list
// is higher. The long numbers exceed 64 bits, so converting them to such an integer would
// overflow.
TEST(UpdateRule, BuildMetadataOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order; // -1: a below b, 0: equal, 1: a above b
    } cases[] = {
        {"1.0.0", "1.0.0", 0},
        {"1.0.0", "1.0.0+0", -1},
        {"1.0.0+1", "1.0.0+01", 0},
        {"1.0.0+2", "1.0.0+10", -1},
        {"1.0.0+99999999999999999999999", "1.0.0+100000000000000000000000", -1},
        {"1.0.0+10", "1.0.0+a", -1},
        {"1.0.0+B", "1.0.0+a", -1},
        {"1.0.0+a.b", "1.0.0+a", 1},
        {"1.0.0+a.1", "1.0.0+a.b", -1},
    };
    for (const auto& c : cases) {
        auto order = base::semver::compare_build(v(c.a), v(c.b));
        int got = order < 0 ? -1 : order > 0 ? 1 : 0;
        EXPECT_EQ(got, c.order) << c.a << " against " << c.b;
    }
    // Precedence decides before any metadata.
    EXPECT_TRUE(base::semver::compare_with_build(v("1.0.1+a"), v("1.0.0+z")) > 0);
    // z is above a, so comparing metadata first would turn this result around; rc.1 ranks below
    // its release whatever follows the plus.
    EXPECT_TRUE(base::semver::compare_with_build(v("1.0.0-rc.1+z"), v("1.0.0+a")) < 0);
}

// The whole text has to match: a leading v or space is not skipped, and an empty identifier is
// refused, as in a..b. A leading zero is refused in 01.2.3 and in the pre-release 01, though the
// build metadata +01 parses in the test above.
TEST(UpdateRule, VersionsThatAreNotSemanticVersions) {
    for (const char* text : {"", "1", "1.2", "v1.2.3", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                             "1.2.3-a..b", "1.2.3+a_b", " 1.2.3"})
        EXPECT_FALSE(base::semver::parse(text)) << '"' << text << '"';
    auto parsed = base::semver::parse("0.18.0-beta.15");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text(), "0.18.0-beta.15");
}
