// The public-address rules, the localhost names, and the header and redirect rules of the
// proxied requests, as tables.
#include "network/address.hpp"
#include "network/http/proxy.hpp"

#include <gtest/gtest.h>

using namespace vantle::network;

namespace {

// Text that doesn't parse fails the test here and then counts as not public. Without the check, a
// typo in a table of refused addresses would pass unnoticed.
bool is_public(const std::string& text) {
    auto ip = address::parse_ip_literal(text);
    EXPECT_TRUE(ip) << text;
    return ip && address::is_public_ip(*ip);
}

} // namespace

TEST(PublicAddress, Ipv4) {
    for (const char* a :
         {"0.0.0.0",     "0.1.2.3",         "10.1.2.3",        "100.64.0.1",     "100.127.255.255",
          "127.0.0.1",   "169.254.169.254", "172.16.0.1",      "172.31.255.255", "192.0.0.9",
          "192.0.2.1",   "192.168.0.1",     "198.18.0.1",      "198.19.255.255", "198.51.100.7",
          "203.0.113.7", "224.0.0.251",     "239.255.255.250", "240.0.0.1",      "255.255.255.255"})
        EXPECT_FALSE(is_public(a)) << a;
    for (const char* a : {"11.22.33.44", "123.45.67.89", "100.63.255.255", "100.128.0.0", "172.15.255.255",
                          "172.32.0.0", "169.253.0.1", "192.0.1.1", "192.88.99.1", "192.169.0.1",
                          "198.17.255.255", "198.20.0.0", "198.51.101.1", "203.0.114.1", "223.255.255.255"})
        EXPECT_TRUE(is_public(a)) << a;
}

TEST(PublicAddress, Ipv6) {
    for (const char* a : {"::", "::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1", "64:ff9b::a00:1",
                          "2002:c0a8:101::", "fc00::1", "fd12:3456::1", "fe80::1", "febf::1", "fec0::1",
                          "feff::1", "ff02::1", "2001:db8::1", "64:ff9b:1::1", "[::ffff:7f00:1]"})
        EXPECT_FALSE(is_public(a)) << a;
    for (const char* a : {"::ffff:11.22.33.44", "64:ff9b::b16:212c", "2002:b16:212c::1", "2a00::1", "2001::1",
                          "2c0f::1", "100::1", "64:ff9b:2::1", "::ffff:0:7f00:1", "64:ff9b::1:a00:1"})
        EXPECT_TRUE(is_public(a)) << a;
}

TEST(PublicAddress, LocalhostNames) {
    // Case and any trailing dots are ignored, and names below localhost count as well.
    for (const char* n :
         {"localhost", "LOCALHOST", "localhost.", "localhost...", "app.localhost", "A.B.LOCALHOST."})
        EXPECT_TRUE(address::is_localhost_name(n)) << n;
    // The name must be the whole last label, so "mylocalhost" is no match, and "..." has nothing
    // left once its dots are gone.
    for (const char* n : {"localhost.com", "mylocalhost", "xlocalhost", "...", ""})
        EXPECT_FALSE(address::is_localhost_name(n)) << n;
}

TEST(PublicAddress, ResolverRefusesLocalhost) {
    auto found = address::check_public_host("localhost");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "localhost is on a private network, which a page on the internet cannot reach");
}

TEST(ProxyHeaders, RequestHeaders) {
    // Bad entries are dropped one by one and the rest still go out. Names are lowercased, so "x-a"
    // replaces the earlier "X-A" and its value 2 wins. In values a tab and the byte C8 are
    // allowed, but a newline and the delete character are not.
    auto built = http::build_request_headers({{"X-A", "1"},
                                              {"bad name", "v"},
                                              {"X-B", "a\nb"},
                                              {"X-C", "tab\tok"},
                                              {"X-D", "del\x7f"},
                                              {"x-a", "2"},
                                              {"X-E", "caf\xC8"},
                                              {"", "empty name"}});
    std::vector<std::pair<std::string, std::string>> expected{
        {"x-a", "2"}, {"x-c", "tab\tok"}, {"x-e", "caf\xC8"}};
    EXPECT_EQ(built, expected);
}

TEST(ProxyHeaders, ResponseHeadersGroupByName) {
    // Names are lowercased and equal names are brought together at the place of the first, with
    // their values in order of arrival. X-Bin is left out for its byte C8, which the request side
    // lets through.
    auto listed = http::response_headers(
        {{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"}, {"X-Bin", "caf\xC8"}});
    std::vector<http::ProxyHttpHeader> expected{
        {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"content-type", "text/plain"}};
    EXPECT_EQ(listed, expected);
}

TEST(ProxyHeaders, RedirectPolicy) {
    // Dereferences without a check, so it may only be given text that parses as a URL.
    auto url = [](const char* text) { return *base::url::Url::parse(text); };
    // nullopt lets the redirect go on and a string is the reason to stop. The count still passes
    // at 4 and stops at 5.
    EXPECT_EQ(http::redirect_policy(url("http://11.22.33.44/"), 4), std::nullopt);
    EXPECT_EQ(http::redirect_policy(url("http://example.com/"), 1), std::nullopt);
    EXPECT_EQ(http::redirect_policy(url("http://example.com/"), 5), "too many redirects");
    EXPECT_EQ(http::redirect_policy(url("http://169.254.169.254/"), 1),
              "the page redirected to a private network address");
    EXPECT_EQ(http::redirect_policy(url("http://[::1]/"), 1),
              "the page redirected to a private network address");
}

TEST(ProxyHeaders, LocalPages) {
    for (const char* page : {"http://localhost/", "http://LOCALHOST./", "http://x.localhost/",
                             "http://10.0.0.2/", "http://[::1]:8080/"})
        EXPECT_TRUE(http::is_local_page(*base::url::Url::parse(page))) << page;
    // A file page counts as not local, although it comes from the user's own machine.
    for (const char* page : {"https://example.com/", "http://11.22.33.44/", "file:///tmp/x"})
        EXPECT_FALSE(http::is_local_page(*base::url::Url::parse(page))) << page;
}

TEST(ProxyHeaders, Writers) {
    // The writers are compared as text, so key order matters. A failure puts message before
    // network, while the error event below puts them the other way round.
    EXPECT_EQ(http::write_head({200, {{"a", "b\"c"}}, "http://x/"}),
              R"({"status":200,"headers":[{"name":"a","value":"b\"c"}],"url":"http://x/"})");
    EXPECT_EQ(http::write_failure(http::proxy_failure("no", true)), R"({"message":"no","network":true})");
    EXPECT_EQ(http::write_error_event(http::proxy_failure("no", false)),
              R"({"error":{"network":false,"message":"no"}})");
}
