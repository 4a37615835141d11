// The event text's string escapes agree with the JSON library's for every ASCII byte, at every
// position of a word, and for text that is not UTF-8.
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

TEST(HostEventEscape, InvalidUtf8IsReplacedAsTheLibraryDoes) {
    const std::string data = "ok \xFF\xFE and \xE2\x82";
    EXPECT_EQ(vantle::host::host_event_text(vantle::host::host_event::Stdout{data}), library_text(data));
}

} // namespace
