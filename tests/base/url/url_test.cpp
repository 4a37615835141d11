// Cases the launch router and the other callers depend on, and input Node cannot express
// (bytes that are not UTF-8).

#include "base/url.hpp"

#include <gtest/gtest.h>

namespace {

using base::url::Url;

TEST(Url, FieldsTheRouterReads) {
    struct Case {
        const char* input;
        const char* scheme;
        std::optional<std::string> host;
        const char* path;
        std::optional<std::string> query, fragment;
    };
    const Case cases[] = {
        {"vantle://open?file=a.stq", "vantle", "open", "", "file=a.stq", std::nullopt},
        {"VANTLE://Open?file=a.stq", "vantle", "Open", "", "file=a.stq", std::nullopt}, // host keeps its case
        {"vantle:open", "vantle", std::nullopt, "open", std::nullopt, std::nullopt},
        {"vantle:///open", "vantle", "", "/open", std::nullopt, std::nullopt},
        {"korvelan://join?room=x#pass=a%20b", "korvelan", "join", "", "room=x", "pass=a%20b"},
        {"glassriver://oauth/google?", "glassriver", "oauth", "/google", "", std::nullopt},
        {"vantle://u:p@open:8/x#", "vantle", "open", "/x", std::nullopt, ""},
        {"vantle://%4Fpen", "vantle", "%4Fpen", "", std::nullopt, std::nullopt}, // opaque hosts stay escaped
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->scheme(), c.scheme) << c.input;
        EXPECT_EQ(url->host(), c.host) << c.input;
        EXPECT_EQ(url->path(), c.path) << c.input;
        EXPECT_EQ(url->query(), c.query) << c.input;
        EXPECT_EQ(url->fragment(), c.fragment) << c.input;
    }
    // The table has a row with userinfo and a port too, but there only the host is checked to be
    // free of them.
    auto userinfo = Url::parse("vantle://u:p@open:8/x");
    EXPECT_EQ(userinfo->username(), "u");
    EXPECT_EQ(userinfo->password(), "p");
    EXPECT_EQ(userinfo->port(), 8);
}

// A scheme's default port drops out of the origin, so `https` loses 443 while `ws`, whose default
// is 80, keeps it. A blob URL takes the origin of the URL inside it, and `file` gives `null` even
// there.
TEST(Url, Origins) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://Example.com:443/a?b#c", "https://example.com"},
        {"https://example.com:8443/", "https://example.com:8443"},
        {"http://example.com:80", "http://example.com"},
        {"http://[::1]:3000/", "http://[::1]:3000"},
        {"ws://h:443/", "ws://h:443"},
        {"file:///a", "null"},
        {"vantle://open", "null"},
        {"blob:https://a.com:8443/x", "https://a.com:8443"},
        {"blob:file:///x", "null"},
    };
    for (const auto& [input, origin] : cases)
        EXPECT_EQ(Url::parse(input)->origin(), origin) << input;
}

TEST(Url, InvalidUtf8IsReadAsReplacementCharacters) {
    // One replacement character stands for each broken sequence, not each byte: `\xFF` and the
    // cut-off `\xC3` give two in the path, while the two bytes `\xE2\x82` give one in the query.
    auto url = Url::parse("http://h/a\xFF\xC3?q\xE2\x82#f\x80");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://h/a%EF%BF%BD%EF%BF%BD?q%EF%BF%BD#f%EF%BF%BD");
    EXPECT_FALSE(Url::parse("http://h\xFF/")); // U+FFFD is no valid domain code point
}

TEST(Url, RelativeToBase) {
    auto base = Url::parse("https://h/a/b/c?q#f");
    // `../d` drops `c`, climbs from `/a/b/` to `/a/` and loses the base's query and fragment.
    EXPECT_EQ(Url::parse("../d", &*base)->href(), "https://h/a/d");
    EXPECT_EQ(Url::parse("?x", &*base)->href(), "https://h/a/b/c?x");
    EXPECT_EQ(Url::parse("//g", &*base)->href(), "https://g/");
    EXPECT_FALSE(Url::parse("../d"));
}

TEST(FormUrlencoded, ParsesPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(base::url::parse_form_urlencoded(""), Pairs{});
    EXPECT_EQ(base::url::parse_form_urlencoded("&&a=1&&b&=c&d=e=f"),
              (Pairs{{"a", "1"}, {"b", ""}, {"", "c"}, {"d", "e=f"}}));
    // A plus turns into a space before escapes are decoded, so `%2B` still yields a literal plus.
    EXPECT_EQ(base::url::parse_form_urlencoded("a+b=c%20d+%2B&%zz=%4"),
              (Pairs{{"a b", "c d +"}, {"%zz", "%4"}}));
    EXPECT_EQ(base::url::parse_form_urlencoded("x=%FF%C3%BC&%E2%82=1"),
              (Pairs{{"x", "\xEF\xBF\xBD\xC3\xBC"}, {"\xEF\xBF\xBD", "1"}}));
}

TEST(PercentDecode, KeepsInvalidEscapes) {
    EXPECT_EQ(base::url::percent_decode("my%20plan%2Efig%"), "my plan.fig%");
    // A percent sign without two hex digits after it stays, and reading resumes at the very next
    // character: the `%` before `%41` is kept and `%41` still becomes `A`.
    EXPECT_EQ(base::url::percent_decode("%2g%%41"), "%2g%A");
}

} // namespace
