// Which names may name an event.
#include "shell/channel/events.hpp"

#include <gtest/gtest.h>

TEST(EventName, LettersDigitsAndFourMarks) {
    // The refused names include control characters and "é", which is a letter but outside ASCII.
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {
        {"menu-event", true},
        {"git://folder-changed", true},
        {"permission:asked", true},
        {"fonts_changed", true},
        {"Canvas-Pinch2", true},
        {"a", true},
        {"", false},
        {"with space", false},
        {"dot.name", false},
        {"tab\tname", false},
        {"quote\"", false},
        {"é", false},
        {"semi;colon", false},
        {"new\nline", false},
    };
    // refuse_event_name gives no value for a usable name and the refusal text for any other.
    for (const auto& c : cases) {
        auto refusal = shell::refuse_event_name(c.name);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << '"' << c.name << '"';
        // The empty name must be refused too, but its text is left unchecked.
        if (refusal && std::string_view(c.name).size() > 0) {
            EXPECT_EQ(*refusal, "only alphanumeric, '-', '/', ':', '_' permitted for event names");
        }
    }
}
