// The updater against a real HTTP server on 127.0.0.1 (the probe programs' exception to HTTPS).
#include "feed_server.hpp"

#include "base/curl.hpp"
#include "updates/updater.hpp"

#include <gtest/gtest.h>

using vantle::updates::UpdaterBuilder;
using vantle::updates::UpdateSettings;

namespace {

// The endpoint list is empty, so the builder has an address only where a test supplies one. KEY is
// merely compared as text in the offered update; no test here verifies a signature with it.
UpdateSettings settings(base::curl::PlainHttp plain_http = base::curl::PlainHttp::LoopbackOnly) {
    return {.endpoint = "",
            .pubkey = "KEY",
            .current_version = "0.18.0-beta.15",
            .plugin_config = {{"endpoints", nlohmann::json::array()}},
            .plain_http = plain_http};
}

// An error means the check failed, an empty optional that there is nothing to offer, so callers
// test the outer result before the inner one. The endpoint has to be an address that Url::parse
// accepts.
base::Result<std::optional<vantle::updates::Update>> check(const std::string& endpoint,
                                                           const UpdateSettings& s = settings()) {
    auto url = base::url::Url::parse(endpoint);
    EXPECT_TRUE(url) << endpoint;
    auto updater = UpdaterBuilder(s).endpoints({*url}).build();
    EXPECT_TRUE(updater) << (updater ? "" : updater.error().message);
    return updater->check();
}

} // namespace

TEST(Updater, OffersAReleaseAboveTheRunningVersion) {
    test_support::FeedServer server;
    server.serve(test_support::feed("0.18.0"));
    auto update = check(server.url());
    ASSERT_TRUE(update) << update.error().message;
    ASSERT_TRUE(*update);
    const auto& u = **update;
    EXPECT_EQ(u.current_version, "0.18.0-beta.15");
    EXPECT_EQ(u.version, "0.18.0");
    EXPECT_EQ(u.notes, "Fixes.");
    EXPECT_EQ(u.raw_json["pub_date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(u.target, vantle::updates::platform_target());
    // The signature has to be the one for this machine's platform, so the expected text depends on
    // where the test runs.
    EXPECT_EQ(u.signature, u.target == "linux-x86_64" ? "sig-x86" : "sig-arm");
    EXPECT_EQ(u.pubkey, "KEY");

    server.serve(test_support::feed("0.18.0-beta.15"));
    auto same = check(server.url());
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_FALSE(*same);
}

// The 404 and 500 rows carry a feed that is offered when the status is 200, so the status has to
// count before the body. The last row's 1.0.0 is above the running version and fails only for want
// of this platform.
TEST(Updater, FeedsItCannotUseAreRefusedWithItsMessage) {
    test_support::FeedServer server;
    struct Case {
        std::string body;
        int status;
        std::string message;
    } cases[] = {
        {test_support::feed("0.18.0"), 404,
         "The update feed could not be read: the server answered HTTP 404."},
        {test_support::feed("0.18.0"), 500,
         "The update feed could not be read: the server answered HTTP 500."},
        {"not json", 200, "The update feed could not be read: it is not JSON."},
        {"[1,2]", 200, "The update feed could not be read: it is not a JSON object."},
        {R"({"notes":"x"})", 200,
         "The update feed could not be read: its \"version\" is missing or not a string."},
        {R"({"version":"v1"})", 200,
         "The update feed could not be read: its version v1 is not a semantic version."},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", 200,
         "The update feed has no release for " + std::string(vantle::updates::platform_target()) + "."},
    };
    for (const auto& c : cases) {
        server.serve(c.body, c.status);
        auto update = check(server.url());
        ASSERT_FALSE(update) << c.body;
        EXPECT_EQ(update.error().message, c.message);
    }
    // A feed without anything for this platform is still fine when nothing is offered.
    server.serve(R"({"version":"0.1.0","platforms":{}})");
    // 0.1.0 is below 0.18.0-beta.15, so the version has to be judged before the platform is looked
    // up; the other order would give the error of the table's last row.
    auto none = check(server.url());
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(*none);
}

TEST(Updater, PlainHttpOnlyToLoopbackAndOnlyWhereAllowed) {
    test_support::FeedServer server;
    server.serve(test_support::feed("0.18.0"));
    // The product's setting: the same server over plain HTTP is refused before any request.
    auto refused = check(server.url(), settings(base::curl::PlainHttp::Refused));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The update feed could not be read: only HTTPS addresses are fetched.");
    EXPECT_EQ(server.requests(), 0);
    // Loopback by name is not the exception.
    auto by_name = check("http://localhost:1/download/latest.json");
    // Nothing needs to listen on port 1: the exact message shows that the address itself was
    // refused, not that a connection failed.
    ASSERT_FALSE(by_name);
    EXPECT_EQ(by_name.error().message,
              "The update feed could not be read: only HTTPS addresses are fetched.");
    // A redirect never leaves HTTPS, even from the allowed loopback address.
    server.redirect_to(server.url());
    // The target is an address that a direct check may fetch, which leaves the redirect itself as
    // the reason for the refusal.
    auto redirected = check(server.url("/moved"));
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().message, "The update feed could not be read: a redirect would leave HTTPS.");
}

TEST(Updater, UnreachableAndOversizedFeeds) {
    int port = 0;
    {
        test_support::FeedServer gone;
        // stoi stops at the first character that is not a digit, so a path after the port does no
        // harm. The number is kept beyond this block, while the server ends with it.
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    auto unreachable = check("http://127.0.0.1:" + std::to_string(port) + "/download/latest.json");
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("The update feed could not be read: "))
        << unreachable.error().message;

    test_support::FeedServer server;
    // 5242880 spaces, above the limit of 4194304 bytes. Leading spaces are valid JSON, so the size
    // alone makes this feed unusable.
    server.serve(std::string(5 * 1024 * 1024, ' ') + test_support::feed("0.18.0"));
    auto large = check(server.url());
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message,
              "The update feed could not be read: the response is larger than 4194304 bytes.");
}

TEST(Updater, BuilderNeedsAnAddress) {
    auto empty = UpdaterBuilder(settings()).build();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "The updater has no update address.");
    // The configuration's own list is used when the caller sets none.
    test_support::FeedServer server;
    server.serve(test_support::feed("0.19.0"));
    auto s = settings();
    // Fills the list that settings() leaves empty; endpoints() is not called below, so the address
    // can only come from here.
    s.plugin_config = {{"endpoints", {server.url()}}};
    auto updater = UpdaterBuilder(s).build();
    ASSERT_TRUE(updater) << updater.error().message;
    auto update = updater->check();
    ASSERT_TRUE(update) << update.error().message;
    ASSERT_TRUE(*update);
    EXPECT_EQ((*update)->version, "0.19.0");
}

// The tab passes although it is a control character. CR LF has to be refused because it would end
// the header and begin another.
TEST(Curl, HeaderValuesWithControlCharactersAreUnsafe) {
    EXPECT_TRUE(base::curl::is_safe_header_value("application/json; q=1\tx"));
    EXPECT_TRUE(base::curl::is_safe_header_value(""));
    EXPECT_FALSE(base::curl::is_safe_header_value("a\r\nX-Evil: 1"));
    // The length is given because a string built from the bare literal would stop at the NUL and
    // hold only the first letter.
    EXPECT_FALSE(base::curl::is_safe_header_value(std::string("a\0b", 3)));
    EXPECT_FALSE(base::curl::is_safe_header_value("a\x7f"));
}
