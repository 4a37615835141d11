// The desktop features this system lacks answer with their fixed sentences.
#include "base/crypto.hpp"
#include "files/invoke_home.hpp"

#include <gtest/gtest.h>

using namespace grants_test;

TEST(UnavailableFeatures, FixedAnswers) {
    InvokeHome home;
    // A raw request whose body has the given number of bytes; the content is no real image, so the
    // answers here depend on the size alone.
    auto image = [](size_t size) {
        return Json{{"cmd", "image_remove_background"},
                    {"bytes", base::crypto::base64_encode(std::string(size, 'x'))}};
    };
    // The label names the window that the call is made from.
    auto from = [](const char* name, const char* label) {
        return Json{{"cmd", name}, {"args", Json::object()}, {"label", label}};
    };
    auto error = [](const char* text) { return Json{{"error", text}}; };
    // 64 MiB, or 67108864 bytes. The limit itself is still admitted and one byte more is refused,
    // hence the two large calls.
    constexpr size_t limit = 64 * 1024 * 1024;
    auto lines = home.run({
        image(limit),
        image(limit + 1),
        image(0),
        image(8),
        call("image_remove_background", {{"image", "x"}}),
        from("screen_color_sample", "main"),
        from("screen_color_sample", "permission"),
        from("screen_color_sample", "updater"),
        from("sf_symbols_catalogue", "main"),
        from("sf_symbols_catalogue", "permission"),
    });
    ASSERT_EQ(lines.size(), 10u);
    // The largest admitted image gets the same answer as the one of 8 bytes: it passed the size
    // checks.
    EXPECT_EQ(lines[0], error("this Mac cannot remove backgrounds"));
    EXPECT_EQ(lines[1], error("the image is too large to remove its background here"));
    EXPECT_EQ(lines[2], error("the image is empty"));
    EXPECT_EQ(lines[3], error("this Mac cannot remove backgrounds"));
    EXPECT_EQ(lines[4], error("image_remove_background needs a raw request body"));
    EXPECT_EQ(lines[5], error("this system has no colour sampler"));
    // Other windows are refused before the missing sampler is mentioned.
    EXPECT_EQ(lines[6], error("only the editor picks colours from the screen"));
    EXPECT_EQ(lines[7], error("only the editor picks colours from the screen"));
    // The catalogue answers null to both labels, not an error. The extra parentheses keep the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(lines[8], (Json{{"ok", nullptr}}));
    EXPECT_EQ(lines[9], (Json{{"ok", nullptr}}));
}
