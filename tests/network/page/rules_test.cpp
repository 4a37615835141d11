// The page render's address rules and its request, as tables.
#include "network/commands/render_request_reader.hpp"
#include "network/page/rules.hpp"

#include <gtest/gtest.h>

using namespace vantle::network;
using vantle::commands::Json;

namespace {

// A text that fails to parse records a test failure but still yields a usable about:blank, so a
// bad row in a table does not stop the rows after it.
base::url::Url url(const std::string& text) {
    auto parsed = base::url::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : *base::url::Url::parse("about:blank");
}

address::IpAddress ip(const std::string& text) {
    return *address::parse_ip_literal(text);
}

} // namespace

TEST(PageRules, CheckPageUrl) {
    struct Case {
        const char* url;
        // Holds the value check_page_url should return when loopback is refused, so true here
        // means the address is accepted.
        bool refused_alone; // verdict with allow-loopback false
        bool with_allow;    // verdict with allow-loopback true
    };
    // The first six rows are spellings of loopback, where the two verdicts differ. Private
    // addresses, names without a dot and local suffixes fail under both settings, in capitals and
    // with a trailing dot too. The suffix has to match as a whole label: "example.plan" ends in
    // the letters "lan" but not in ".lan", so it passes. Schemes other than http and https fail.
    const Case cases[] = {
        {"http://localhost/", false, true},
        {"http://localhost:8080/x", false, true},
        {"http://app.localhost./", false, true},
        {"http://127.0.0.1/", false, true},
        {"http://[::1]/", false, true},
        {"http://[::ffff:127.0.0.1]/", false, true},
        {"http://10.0.0.1/", false, false},
        {"http://192.168.1.1/", false, false},
        {"http://intranet/", false, false},
        {"http://printer.local/", false, false},
        {"http://db.internal/", false, false},
        {"http://wiki.intranet/", false, false},
        {"http://nas.lan/", false, false},
        {"http://router.home/", false, false},
        {"http://router.home.arpa/", false, false},
        {"http://mail.corp/", false, false},
        {"http://PRINTER.LOCAL./", false, false},
        {"http://plan.example/", true, true},
        {"http://example.plan/", true, true},
        {"https://example.com/", true, true},
        {"http://11.22.33.44/", true, true},
        {"ftp://example.com/", false, false},
        {"file:///tmp/x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page::check_page_url(url(c.url), page::Loopback::refused), c.refused_alone) << c.url;
        EXPECT_EQ(page::check_page_url(url(c.url), page::Loopback::allowed), c.with_allow) << c.url;
    }
}

TEST(PageRules, AllowedAddresses) {
    for (const char* a : {"127.0.0.5", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(page::is_allowed_page_address(page::Loopback::allowed, ip(a))) << a;
        EXPECT_FALSE(page::is_allowed_page_address(page::Loopback::refused, ip(a))) << a;
    }
    // Allowing loopback opens nothing else: private and link-local addresses stay refused under
    // both settings.
    for (const char* a : {"10.0.0.1", "fe80::1", "192.168.1.1", "169.254.169.254"}) {
        EXPECT_FALSE(page::is_allowed_page_address(page::Loopback::allowed, ip(a))) << a;
        EXPECT_FALSE(page::is_allowed_page_address(page::Loopback::refused, ip(a))) << a;
    }
    // A public address needs no permission, so it passes under the stricter setting.
    EXPECT_TRUE(page::is_allowed_page_address(page::Loopback::refused, ip("11.22.33.44")));
}

TEST(PageRules, LoopbackHosts) {
    for (const char* u :
         {"http://127.1.2.3/", "http://[::1]/", "http://[::ffff:127.9.9.9]/", "http://LOCALHOST./"})
        EXPECT_TRUE(page::is_loopback_host(url(u))) << u;
    for (const char* u :
         {"http://128.0.0.1/", "http://[::2]/", "http://[::ffff:10.0.0.1]/", "http://example.com/"})
        EXPECT_FALSE(page::is_loopback_host(url(u))) << u;
}

TEST(PageRules, AllowLoopbackDecision) {
    // Loopback is allowed when two conditions meet: the request is marked typed_local and the URL
    // itself is on loopback. The three checks cover both together, then each one missing.
    page::RenderRequest typed{.typed_local = true};
    EXPECT_TRUE(page::allow_loopback_for(typed, url("http://127.0.0.1:3000/")) == page::Loopback::allowed);
    EXPECT_FALSE(page::allow_loopback_for(typed, url("https://example.com/")) == page::Loopback::allowed);
    EXPECT_FALSE(page::allow_loopback_for({}, url("http://localhost/")) == page::Loopback::allowed);
}

TEST(PageRules, ErrorTexts) {
    using Kind = page::PageRenderError;
    EXPECT_EQ(page::render_error(Kind::NotAWebAddress, "relative URL without a base").message,
              "Not a web address: relative URL without a base");
    EXPECT_EQ(page::render_error(Kind::OpenFailed, "no display").message,
              "Could not open the page: no display");
    EXPECT_EQ(page::render_error(Kind::NotPublic).message,
              "Only public web pages can be rendered: addresses on this computer or its network are refused");
    // Shell passes its detail through with no prefix, unlike NotAWebAddress and OpenFailed, which
    // put a fixed sentence before it.
    EXPECT_EQ(page::render_error(Kind::Shell, "as is").message, "as is");
    EXPECT_EQ(page::render_error(Kind::Cancelled).message, "The render was cancelled");
}

TEST(PageRules, RenderRequestDecoding) {
    using Reader = vantle::commands::Reader<page::RenderRequest>;
    // The object form matches fields by name and ignores unknown ones such as "extra". Leaving out
    // the typed mark is no error and decodes as false.
    auto object = Reader::read(Json{{"id", "r"},
                                    {"url", "https://example.com/"},
                                    {"width", 800},
                                    {"height", 600.5},
                                    {"settleScript", "s"},
                                    {"snapshotScript", "p"},
                                    {"extra", 1}});
    ASSERT_TRUE(object);
    EXPECT_EQ(object->height, 600.5);
    EXPECT_FALSE(object->typed_local);
    // The array form matches by position, and the seventh element is optional: six values leave
    // typed_local false, a seventh of true sets it.
    auto six = Reader::read(Json::array({"r", "https://example.com/", 800, 600, "s", "p"}));
    ASSERT_TRUE(six);
    EXPECT_FALSE(six->typed_local);
    auto seven = Reader::read(Json::array({"r", "https://example.com/", 800, 600, "s", "p", true}));
    ASSERT_TRUE(seven);
    EXPECT_TRUE(seven->typed_local);
    auto missing =
        Reader::read(Json{{"id", "r"}, {"url", "u"}, {"width", 1}, {"height", 1}, {"settleScript", "s"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `snapshotScript`");
    // Numbers in text are not converted: "800" in quotes is refused, and the error quotes the
    // value and names the wanted type.
    auto text_width = Reader::read(Json{{"id", "r"},
                                        {"url", "u"},
                                        {"width", "800"},
                                        {"height", 1},
                                        {"settleScript", "s"},
                                        {"snapshotScript", "p"}});
    ASSERT_FALSE(text_width);
    EXPECT_EQ(text_width.error(), "invalid type: string \"800\", expected f64");
}
