// HostEvent as the editor receives it on a program's events channel.

#include "host/host_event.hpp"
#include "support/recording_caller.hpp"

#include <gtest/gtest.h>

using namespace vantle::host;

// The texts are compared as strings, not as parsed JSON, because the order of the members is part
// of what is tested.
TEST(HostEvents, WrittenWithTypeFirstThenTheMembersInOrder) {
    // An absent code or signal is written as null and not left out, so a close with code 0 stays
    // distinct from one without a code. The permission id is unsigned: the largest 64-bit value
    // must appear with all its digits.
    struct Case {
        HostEvent event;
        std::string text;
    } cases[] = {
        {host_event::Stdout{"{\"jsonrpc\":\"2.0\"}\n"},
         R"({"type":"stdout","data":"{\"jsonrpc\":\"2.0\"}\n"})"},
        {host_event::Stderr{"Dropped a message longer than 268435456 bytes."},
         R"({"type":"stderr","data":"Dropped a message longer than 268435456 bytes."})"},
        {host_event::Stderr{""}, R"({"type":"stderr","data":""})"},
        // Quotation mark, reverse solidus, tab and line feed escaped; other text as it is.
        {host_event::Stdout{"q\" b\\ t\t n\n \xE2\x82\xAC \x01"},
         "{\"type\":\"stdout\",\"data\":\"q\\\" b\\\\ t\\t n\\n \xE2\x82\xAC \\u0001\"}"},
        {host_event::Close{0, std::nullopt}, R"({"type":"close","code":0,"signal":null})"},
        {host_event::Close{std::nullopt, 9}, R"({"type":"close","code":null,"signal":9})"},
        {host_event::Close{}, R"({"type":"close","code":null,"signal":null})"},
        {host_event::Close{-1, std::nullopt}, R"({"type":"close","code":-1,"signal":null})"},
        {host_event::Permission{12, "", true}, R"({"type":"permission","id":12,"title":"","waiting":true})"},
        {host_event::Permission{18446744073709551615ull, "Edit \"a\"", false},
         R"({"type":"permission","id":18446744073709551615,"title":"Edit \"a\"","waiting":false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_event_text(c.event), c.text);
}

// The recording caller stands in for the page and keeps each send with its channel id, so both the
// order of the events and their destination can be checked.
TEST(HostEvents, SentAsAJsonBodyOnTheProgramsChannel) {
    auto caller = std::make_shared<test_support::RecordingCaller>();
    shell::Channel channel(caller, 41);
    send_host_event(channel, host_event::Stdout{"hi\n"});
    send_host_event(channel, host_event::Close{});
    auto sends = caller->sends();
    // Asserted before indexing, since a missing send would put the accesses below out of range.
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].first, 41u);
    // The event must travel as text for the page to parse, not as raw bytes.
    EXPECT_FALSE(sends[0].second.is_bytes);
    EXPECT_EQ(sends[0].second.body, R"({"type":"stdout","data":"hi\n"})");
    EXPECT_EQ(sends[1].second.body, R"({"type":"close","code":null,"signal":null})");
    // A channel whose page is gone takes the event and drops it; the sender carries on.
    send_host_event(shell::Channel(), host_event::Close{});
}
