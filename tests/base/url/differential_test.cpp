// Differential test: every corpus case is read by Node's URL (the reference) and by base::url,
// and the two must agree field by field. corpus.js builds the corpus; Node runs inside the test,
// so the expectations always come from the installed Node.

#include "base/url.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using base::url::Url;

// Cases where the reference and the URL Standard part ways. For these the standard's answer is
// checked instead of Node's (nullopt: not a URL).
struct Departure {
    std::string input;
    const char* base; // nullptr: none
    std::optional<std::string> href;
    const char* why;
};

std::string long_label_url() {
    std::string url = "http://";
    for (int i = 0; i < 70; ++i)
        url += "\u00fc";
    return url + ".com/";
}

const Departure departures[] = {
    // Node 20 leaves a non-special path empty after a final "..", where the path state appends
    // an empty segment.
    {"sc:/..", nullptr, "sc:/", "final .. of a non-special path"},
    {"sc:/../..", nullptr, "sc:/", "final .. of a non-special path"},
    {"../..", "sc://h/a/b", "sc://h/", "final .. of a non-special path"},
    {"../..", "sc:/a/b", "sc:/", "final .. of a non-special path"},
    {"..", "sc://h", "sc://h/", "final .. of a non-special path"},
    {"..", "sc://h/a", "sc://h/", "final .. of a non-special path"},
    {"../..", "sc://h", "sc://h/", "final .. of a non-special path"},
    {"vantle://cdn.example.net:8080/..?a=b&c=d", nullptr, "vantle://cdn.example.net:8080/?a=b&c=d",
     "final .. of a non-special path"},
    {"vantle://example.com:8080/..?q=1#x/y", nullptr, "vantle://example.com:8080/?q=1#x/y",
     "final .. of a non-special path"},
    {"vantle://example.com:3000/..", nullptr, "vantle://example.com:3000/", "final .. of a non-special path"},
    // Node 20 resolves a relative reference that carries a fragment against a base with an
    // opaque path; only a lone fragment may be resolved against such a base.
    {"g#s", "sc:opaque", std::nullopt, "relative reference against an opaque path"},
    {"g?y#s", "sc:opaque", std::nullopt, "relative reference against an opaque path"},
    {"g#s/../x", "sc:opaque", std::nullopt, "relative reference against an opaque path"},
    {"g#s", "about:blank", std::nullopt, "relative reference against an opaque path"},
    {"g?y#s", "about:blank", std::nullopt, "relative reference against an opaque path"},
    {"g#s/../x", "about:blank", std::nullopt, "relative reference against an opaque path"},
    {"g#s", "data:text/plain,x", std::nullopt, "relative reference against an opaque path"},
    {"g?y#s", "data:text/plain,x", std::nullopt, "relative reference against an opaque path"},
    {"g#s/../x", "data:text/plain,x", std::nullopt, "relative reference against an opaque path"},
    // Node 20 takes a first file segment that merely begins with "u:" for a drive letter.
    {"file:u:@1.2.3.4.:/../a?##%", nullptr, "file:///a?##%", "drive letter is exactly two code points"},
    // UTS #46 (15.1) refuses a Punycode label that decodes to ASCII only; Node 20 admits it.
    {"http://xn--ab-/", nullptr, std::nullopt, "Punycode label decoding to ASCII"},
    {"http://xn--abc-/", nullptr, std::nullopt, "Punycode label decoding to ASCII"},
    {"http://ü.xn--ab-/", nullptr, std::nullopt, "Punycode label decoding to ASCII"},
    // The bidi rule (CheckBidi) refuses a label of a bidi domain name that begins with a digit, and
    // a left-to-right label holding a right-to-left letter; Node 20 does not check these.
    {"http://1\u05d0/", nullptr, std::nullopt, "bidi rule"},
    {"http://\u0661/", nullptr, std::nullopt, "bidi rule"},
    {"http://a\u05d0/", nullptr, std::nullopt, "bidi rule"},
    // libidn2 refuses labels longer than 63 bytes once encoded, a limit the URL Standard does not
    // set (VerifyDnsLength is off there).
    {long_label_url(), nullptr, std::nullopt, "libidn2: label longer than 63 bytes"},
};

const Departure* departure_for(const nlohmann::json& c) {
    for (const auto& d : departures) {
        std::string base = d.base ? d.base : "";
        if (c["input"] == d.input && (d.base ? c["base"] == base : c["base"].is_null()))
            return &d;
    }
    return nullptr;
}

std::vector<nlohmann::json> node_expectations() {
    auto result =
        test_support::run({"/usr/bin/env", "node", VANTLE_SOURCE_DIR "/tests/base/url/corpus.js", "expect"},
                          {.timeout_ms = 60000});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<nlohmann::json> cases;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            cases.push_back(nlohmann::json::parse(line));
    return cases;
}

std::string describe(const nlohmann::json& c) {
    std::string out = "input " + c["input"].dump();
    if (!c["base"].is_null())
        out += " base " + c["base"].dump();
    return out;
}

TEST(UrlDifferential, AgreesWithNodeOnTheCorpus) {
    auto cases = node_expectations();
    ASSERT_GE(cases.size(), 2000u);
    size_t failures = 0, parsed = 0, departures_seen = 0;
    for (const auto& c : cases) {
        std::optional<Url> base;
        if (!c["base"].is_null()) {
            base = Url::parse(c["base"].get<std::string>());
            ASSERT_TRUE(base) << describe(c);
        }
        auto url = Url::parse(c["input"].get<std::string>(), base ? &*base : nullptr);
        if (auto d = departure_for(c)) {
            ++departures_seen;
            EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, d->href)
                << describe(c) << " (" << d->why << ")";
            continue;
        }
        bool expect_failure = c["failure"].get<bool>();
        if (expect_failure != !url) {
            ADD_FAILURE() << describe(c) << ": node " << (expect_failure ? "fails" : c["href"].dump())
                          << ", ours " << (url ? url->href() : std::string("fails"));
            ++failures;
            continue;
        }
        if (!url)
            continue;
        ++parsed;
        const std::pair<const char*, std::string> fields[] = {
            {"href", url->href()},         {"protocol", url->protocol()},  {"username", url->username()},
            {"password", url->password()}, {"host", url->host_and_port()}, {"hostname", url->hostname()},
            {"port", url->port_text()},    {"pathname", url->pathname()},  {"search", url->search()},
            {"hash", url->hash()},         {"origin", url->origin()},
        };
        for (const auto& [name, ours] : fields) {
            if (c[name].get<std::string>() != ours) {
                ADD_FAILURE() << describe(c) << ": " << name << " node " << c[name].dump() << ", ours "
                              << nlohmann::json(ours).dump();
                ++failures;
            }
        }
        // A URL's serialisation parses back to the same URL.
        auto again = Url::parse(url->href());
        if (!again || again->href() != url->href()) {
            ADD_FAILURE() << describe(c) << ": href does not read back";
            ++failures;
        }
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(departures_seen, std::size(departures)) << "a listed departure is no longer in the corpus";
    EXPECT_GT(parsed, 1000u);
}

} // namespace
