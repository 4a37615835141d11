// The event text's string escapes agree with the JSON library's for every ASCII byte, at every
// position of a word, and for text that is not UTF-8; escaping bytes while checking them as
// UTF-8 gives what checking, decoding and escaping one after the other gives, wherever a longer
// or broken character falls among the blocks.
#include "base/json_text.hpp"
#include "base/text.hpp"
#include "host/host_event.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

std::string library_text(const std::string& data) {
    return R"({"type":"stdout","data":)" +
           nlohmann::json(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

TEST(HostEventEscape, MatchesTheJsonLibraryForEveryAsciiByteAtEveryOffset) {
    for (int byte = 0; byte < 0x80; ++byte) {
        for (size_t at = 0; at < 19; ++at) {
            std::string data(19, 'a');
            data[at] = static_cast<char>(byte);
            data += "\xE2\x82\xAC tail";
            SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
            EXPECT_EQ(vantle::host::host_event_text(vantle::host::host_event::Stdout{data}),
                      library_text(data));
        }
    }
}

// Long enough that most blocks are read where they lie rather than from a padded copy, with a
// second escape in a varying place and blocks made of escapes only.
TEST(HostEventEscape, LongTextMatchesTheJsonLibraryWhereverItsEscapesFall) {
    for (int byte = 0; byte < 0x80; ++byte) {
        for (size_t at = 0; at < 70; ++at) {
            std::string data(70, 'a');
            data[(at * 7 + 3) % 70] = '"';
            data[at] = static_cast<char>(byte);
            SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
            EXPECT_EQ(vantle::host::host_event_text(vantle::host::host_event::Stdout{data}),
                      library_text(data));
        }
    }
    std::string dense;
    for (int n = 0; n < 40; ++n)
        dense += std::string("\"\\\n\x01\x1F") + std::string(static_cast<size_t>(n % 5), 'x');
    EXPECT_EQ(vantle::host::host_event_text(vantle::host::host_event::Stdout{dense}), library_text(dense));
    EXPECT_EQ(vantle::host::host_event_text(vantle::host::host_event::Stdout{std::string(100, '"')}),
              library_text(std::string(100, '"')));
}

TEST(HostEventEscape, InvalidUtf8IsReplacedAsTheLibraryDoes) {
    const std::string data = "ok \xFF\xFE and \xE2\x82";
    EXPECT_EQ(vantle::host::host_event_text(vantle::host::host_event::Stdout{data}), library_text(data));
}

TEST(HostEventEscape, CheckingWhileEscapingGivesWhatCheckingThenEscapingGives) {
    const std::vector<std::string> characters = {
        "\xC3\xA9",     "\xE2\x82\xAC",     "\xF0\x9F\x98\x80", // valid: two, three, four bytes
        "\xFF",         "\xE2\x82",         "\xC0\xAF",         // a stray byte, a cut and an overlong one
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80\x80", // a surrogate, past U+10FFFF, lone continuations
    };
    for (const auto& character : characters) {
        for (size_t at = 0; at < 36; ++at) {
            for (const std::string& after : {std::string("\"\n\x01") + std::string(20, 'b'), std::string()}) {
                const std::string data = std::string(at, 'a') + character + after;
                SCOPED_TRACE(testing::Message() << "character " << testing::PrintToString(character) << " at "
                                                << at << (after.empty() ? " at the end" : ""));
                EXPECT_EQ(vantle::host::host_event_text(vantle::host::host_event::Stdout{data}),
                          library_text(data));

                std::string checked = "before";
                const bool valid = base::json::append_escaped_if_utf8(checked, data);
                EXPECT_EQ(valid, base::text::is_valid_utf8(data));
                std::string expected = "before";
                if (valid)
                    base::json::append_escaped(expected, data);
                EXPECT_EQ(checked, expected);

                std::string lossy = "before";
                base::json::append_escaped_lossy(lossy, data);
                expected = "before";
                base::json::append_escaped(expected, base::text::utf8_lossy(data));
                EXPECT_EQ(lossy, expected);
            }
        }
    }
}

} // namespace
