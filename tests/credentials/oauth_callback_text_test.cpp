// The pieces of callback serving that need no socket: the request head parser, query values,
// the page and the answer bytes, the reply's JSON.

#include "credentials/oauth_callback.hpp"
#include "credentials/oauth_http.hpp"
#include "credentials/oauth_loopback.hpp"

#include <gtest/gtest.h>

using namespace vantle::credentials;

namespace {

// Each line ends in CRLF, but the blank line that closes a head is left to the caller. The names
// are numbered so that no two headers are the same.
std::string headers(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Line-" + std::to_string(i) + ": v\r\n";
    return lines;
}

} // namespace

// The second header has two spaces before its value and one after; both ends must be trimmed. The
// bytes after the blank line must be neither parsed nor refused.
TEST(OAuthRequestHead, ReadsMethodTargetAndHeaders) {
    auto head = parse_request_head("GET /auth/callback?state=s HTTP/1.1\r\nHost: localhost:1455\r\n"
                                   "Accept:  text/html \r\n\r\nignored body");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "GET");
    EXPECT_EQ(head->target, "/auth/callback?state=s");
    EXPECT_EQ(head->minor_version, 1);
    ASSERT_EQ(head->headers.size(), 2u);
    EXPECT_EQ(head->headers[1].first, "Accept");
    EXPECT_EQ(head->headers[1].second, "text/html");
}

// Incomplete means that more bytes could still make the head valid, Invalid that none could. A
// head ending in "\r" is incomplete, for instance, while "\rX" is already invalid. 64 headers pass
// and 65 do not.
TEST(OAuthRequestHead, TellsCompleteIncompleteAndInvalid) {
    // An empty error means that the bytes must parse.
    struct Case {
        std::string bytes;
        std::optional<HeadError> error;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\n" + headers(64) + "\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\n" + headers(65) + "\r\n", HeadError::TooManyHeaders},
        {"", HeadError::Incomplete},
        {"GET / HTTP/1.1", HeadError::Incomplete},
        {"GET / HTTP/1.1\r", HeadError::Incomplete},
        {"GET / HTTP/1.1\r\nHost: x\r\n", HeadError::Incomplete},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", HeadError::Incomplete},
        {"GET / HTTP/1.1\n\n", HeadError::Invalid},
        {"GET / HTTP/1.1\r\nHost: x\n\r\n", HeadError::Invalid},
        {"GET / HTTP/1.1\rX\n\r\n", HeadError::Invalid},
        {"GET / HTTP/2.0\r\n\r\n", HeadError::Invalid},
        {"GET / HTTP/1.10\r\n\r\n", HeadError::Invalid},
        {"GET /\r\n\r\n", HeadError::Invalid},
        {"GET  / HTTP/1.1\r\n\r\n", HeadError::Invalid},
        {" GET / HTTP/1.1\r\n\r\n", HeadError::Invalid},
        {"G(T / HTTP/1.1\r\n\r\n", HeadError::Invalid},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", HeadError::Invalid},
        {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", HeadError::Invalid},
        {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", HeadError::Invalid},
        {"GET / HTTP/1.1\r\nBad Name: v\r\n\r\n", HeadError::Invalid},
        {"GET / HTTP/1.1\r\nA: v\r\n folded\r\n\r\n", HeadError::Invalid},
        {"\r\nGET / HTTP/1.1\r\n\r\n", HeadError::Invalid},
    };
    for (const auto& c : cases) {
        auto head = parse_request_head(c.bytes);
        if (!c.error)
            EXPECT_TRUE(head) << c.bytes;
        else
            EXPECT_EQ(head ? std::nullopt : head.error().kind.as<HeadError>(), c.error) << c.bytes;
    }
}

// Keys are decoded before they are compared, so st%61te matches "state", but case and spaces
// count. A broken escape such as %zz stays as written, and each byte that is not valid UTF-8
// becomes U+FFFD.
TEST(OAuthQueryValue, DecodesAsFormDataAndTakesTheFirstPair) {
    // An empty string and no value are different results: "state&code=c" has the key with nothing
    // in it, while "code=c" lacks it.
    struct Case {
        std::string address, key;
        std::optional<std::string> value;
    } cases[] = {
        {"http://localhost/auth/callback?state=a+b", "state", "a b"},
        {"http://localhost/auth/callback?state=a%20b", "state", "a b"},
        {"http://localhost/auth/callback?state=100%", "state", "100%"},
        {"http://localhost/auth/callback?state=%zz%4", "state", "%zz%4"},
        {"http://localhost/auth/callback?state=one&state=two", "state", "one"},
        {"http://localhost/auth/callback?state&code=c", "state", ""},
        {"http://localhost/auth/callback?flag&&state=s", "state", "s"},
        {"http://localhost/auth/callback?st%61te=x", "state", "x"},
        {"http://localhost/auth/callback?state=%FF%C3", "state", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"http://localhost/auth/callback?state=%C3%A9", "state", "\xC3\xA9"},
        {"http://localhost/auth/callback?state=a=b", "state", "a=b"},
        {"http://localhost/auth/callback?code=c", "state", std::nullopt},
        {"http://localhost/auth/callback?", "state", std::nullopt},
        {"http://localhost/auth/callback", "state", std::nullopt},
        {"http://localhost/auth/callback?State=s", "state", std::nullopt},
        {"http://localhost/auth/callback?state =s", "state", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = base::url::Url::parse(c.address);
        ASSERT_TRUE(url) << c.address;
        EXPECT_EQ(query_value(*url, c.key), c.value) << c.address;
    }
}

// The four characters &, <, > and the double quote are replaced; the apostrophe and the two bytes
// of "é" go through unchanged.
TEST(OAuthPage, EscapesTheTextAndCountsBytes) {
    const std::string text = "Tom & Jerry <b>\"quoted\"</b> it's caf\xC3\xA9";
    const std::string page = "<!doctype html><meta charset=\"utf-8\"><title>Vantle</title>"
                             "<p style=\"font:16px system-ui;margin:48px auto;max-width:480px\">"
                             "Tom &amp; Jerry &lt;b&gt;&quot;quoted&quot;&lt;/b&gt; it's caf\xC3\xA9</p>";
    EXPECT_EQ(callback_page(text), page);
    const std::string empty = callback_page("");
    // Cutting the last 4 characters, "</p>", off the empty page leaves everything that precedes
    // the text. The input "&lt;" must come out as "&amp;lt;": text that looks escaped is escaped
    // again.
    EXPECT_EQ(callback_page("&lt;"), empty.substr(0, empty.size() - 4) + "&amp;lt;</p>");
    // Content-Length has to be the size in bytes, or a browser would cut the page short at the
    // first text that is not ASCII.
    EXPECT_EQ(callback_answer("400 Bad Request", text),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    // The page above is 189 characters and 190 bytes: "é" counts twice.
    EXPECT_EQ(page.size(), 190u);
}

// The texts are compared as written, so the order of members counts. An absent client id is left
// out, not sent as null, and the other three kinds carry nothing but their name.
TEST(OAuthReply, MembersInOrderAndClientIdOnlyWhenPresent) {
    using Kind = OAuthLoopbackState::Kind;
    EXPECT_EQ(to_json_text({Kind::Code, "c", "k"}), R"({"kind":"code","code":"c","clientId":"k"})");
    EXPECT_EQ(to_json_text({Kind::Code, "c", std::nullopt}), R"({"kind":"code","code":"c"})");
    EXPECT_EQ(to_json_text({Kind::Denied, {}, {}}), R"({"kind":"denied"})");
    EXPECT_EQ(to_json_text({Kind::Expired, {}, {}}), R"({"kind":"expired"})");
    EXPECT_EQ(to_json_text({Kind::Cancelled, {}, {}}), R"({"kind":"cancelled"})");
    // These strings are what the OAuth commands answer under "error".
    EXPECT_EQ(error_code(OAuthLoopbackError::PortInUse), "port-in-use");
    EXPECT_EQ(error_code(OAuthLoopbackError::NotListening), "not-listening");
    EXPECT_EQ(error_code(OAuthLoopbackError::Failed), "failed");
}

// A visit that throws may leave the value half changed, so the slot must not hand it out again.
TEST(OAuthMarkedSlot, AFaultInsideAVisitBreaksTheSlotForGood) {
    MarkedSlot<int> slot;
    EXPECT_TRUE(slot.visit([](std::optional<int>& value) { value = 1; }));
    // The exception has to reach the caller; the slot does not swallow it.
    EXPECT_THROW((void)slot.visit([](std::optional<int>& value) {
        value = 2;
        throw std::bad_alloc();
    }),
                 std::bad_alloc);
    bool ran = false;
    // The refusal shows in two ways: visit returns false, and the callback is not run at all, so
    // it cannot see the 2 left by the failed visit.
    EXPECT_FALSE(slot.visit([&](std::optional<int>&) { ran = true; }));
    EXPECT_FALSE(ran);
}
