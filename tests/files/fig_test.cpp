// The .fig container: header numbers, the container's layout and its zstd frame, checked
// against the zstd library's own frame reader and, through the real command harness, against
// the zstd program.
#include "base/crypto.hpp"
#include "commands/headers.hpp"
#include "files/fig.hpp"
#include "files/invoke_home.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY // the frame header reader
#include <zstd.h>

using namespace vantle;
using namespace grants_test;

namespace {

// Puts four bytes together as a little-endian number, whatever the host's own order: i runs from 3
// down to 0, so the byte at offset + 3 ends up highest. The bytes 65 00 00 00 in hex give 101.
// operator[] checks no range, so all four bytes must exist.
uint32_t u32_at(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    // The cast keeps a byte such as 0xFF from being widened as a negative char, which would set
    // the bits above it too.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Takes the output size from the frame's own header, so a frame that does not record its size
// fails here. ZSTD_decompress wants the exact length of the frame, so stray bytes behind it are an
// error as well.
std::string decompress(std::string_view frame) {
    unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
    std::string out(size, '\0');
    size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_FALSE(ZSTD_isError(got)) << ZSTD_getErrorName(got);
    out.resize(got);
    return out;
}

// Gives the same text for the same n: objects whose numbers jump about (0, 919, 838 and so on) are
// joined until n is reached, then cut, perhaps inside an object.
std::string canvas_text(size_t n) {
    std::string text;
    for (size_t i = 0; text.size() < n; ++i)
        text += "{\"node\":" + std::to_string(i * 7919 % 1000) + ",\"fill\":\"#a0b0c0\"},";
    text.resize(n);
    return text;
}

} // namespace

TEST(FigHeaders, NumbersAreDigitsWithAnOptionalSignAndNothingElse) {
    using commands::parse_header_i32;
    using commands::parse_header_u32;
    using commands::parse_header_u64;
    // The last entry is 2^64, one past the largest value. The unsigned reader refuses a minus sign
    // even before zero, while the signed one below takes "-0".
    for (const char* bad : {"", "12\t", " 12", "12 ", "-0", "0x10", "1e3", "+", "18446744073709551616"})
        EXPECT_FALSE(parse_header_u64(bad)) << bad;
    EXPECT_EQ(parse_header_u64("+12"), 12u);
    EXPECT_EQ(parse_header_u64("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse_header_u32("4294967295"), UINT32_MAX);
    // 2^32 has to be refused, not wrapped round to 0.
    EXPECT_FALSE(parse_header_u32("4294967296"));
    EXPECT_EQ(parse_header_u32("+7"), 7u);
    EXPECT_EQ(parse_header_i32("-999999"), -999999);
    EXPECT_EQ(parse_header_i32("-0"), 0);
    EXPECT_EQ(parse_header_i32("-2147483648"), INT32_MIN);
    EXPECT_FALSE(parse_header_i32("2147483648"));
    EXPECT_FALSE(parse_header_i32("3.5"));
    EXPECT_FALSE(parse_header_i32("-"));
}

TEST(FigContainer, LayoutAndFrame) {
    struct Case {
        std::string schema, canvas;
        files::fig::FigKind kind;
        const char* magic;
    } cases[] = {
        {"SCHEMA", canvas_text(10000), files::fig::FigKind::Board, "fig-jam."},
        {"", canvas_text(100), files::fig::FigKind::Design, "fig-kiwi"}, // S = 0
        {"all schema", "", files::fig::FigKind::Slides, "fig-deck"},     // an empty canvas
    };
    // With a schema of S bytes the magic is at 0, the version at 8, S at 12, the schema at 16, the
    // compressed length at 16 + S and the frame at 20 + S; for "SCHEMA" the last two are 22 and
    // 26. The lengths are asserted because the later reads depend on them.
    for (const auto& c : cases) {
        auto container = files::fig::compress_canvas_task(c.schema, c.canvas, std::nullopt, c.kind, 101);
        ASSERT_TRUE(container) << container.error().message;
        const std::string& bytes = *container;
        EXPECT_EQ(bytes.substr(0, 8), c.magic);
        EXPECT_EQ(u32_at(bytes, 8), 101u);
        ASSERT_EQ(u32_at(bytes, 12), c.schema.size());
        EXPECT_EQ(bytes.substr(16, c.schema.size()), c.schema);
        size_t at = 16 + c.schema.size();
        uint32_t compressed = u32_at(bytes, at);
        ASSERT_EQ(bytes.size(), at + 4 + compressed);
        EXPECT_GT(compressed, 0u); // an empty canvas is still a whole frame
        std::string_view frame(bytes.data() + at + 4, compressed);
        EXPECT_EQ(decompress(frame), c.canvas);
        ZSTD_frameHeader header;
        // Zero means the header was read whole; a small positive result would be the number of
        // bytes still wanted.
        ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
        EXPECT_EQ(header.frameContentSize, c.canvas.size());
        EXPECT_EQ(header.checksumFlag, 0u);
        EXPECT_EQ(header.dictID, 0u);
    }
}

TEST(FigContainer, LevelsAreClampedNotRefused) {
    std::string canvas = canvas_text(5000);
    // 99 lies above zstd's highest level, 22, and -999999 below its lowest, -131072. The two
    // limits themselves and 0, zstd's number for its default level, must work too.
    for (int level : {99, -999999, 0, 22, -131072}) {
        auto container =
            files::fig::compress_canvas_task("", canvas, level, files::fig::FigKind::Design, UINT32_MAX);
        ASSERT_TRUE(container) << level;
        EXPECT_EQ(u32_at(*container, 8), UINT32_MAX);
        // The schema is empty, so the frame starts at 16 + 0 + 4 = 20.
        EXPECT_EQ(decompress(std::string_view(*container).substr(20)), canvas) << level;
    }
}

TEST(FigCommand, ThroughTheHarness) {
    InvokeHome home;
    std::string body = "SCHEMA" + canvas_text(10000);
    auto raw = [](const std::string& bytes, Json headers) {
        return Json{{"cmd", "compress_fig_canvas"},
                    {"bytes", base::crypto::base64_encode(bytes)},
                    {"headers", std::move(headers)}};
    };
    auto error = [](const char* text) { return Json{{"error", text}}; };
    // Answers are matched to requests by position, so a request added in the middle moves the
    // indexes used below.
    auto lines = home.run({
        raw(body, {{"x-fig-schema-length", "6"}, {"X-Fig-Kind", "board"}}),
        raw(body, {{"x-fig-schema-length", "6"},
                   {"x-fig-kind", "design"},
                   {"x-fig-version", "4294967295"},
                   {"x-fig-compression-level", "99"}}),
        call("compress_fig_canvas", {{"x", 1}}),
        raw(body, {{"x-fig-kind", "x"}}),
        raw(body, {{"x-fig-schema-length", " 6"}, {"x-fig-kind", "board"}}),
        raw(body, {{"x-fig-schema-length", "6\xC3\xA9"}, {"x-fig-kind", "board"}}),
        raw(body, {{"x-fig-schema-length", "18446744073709551615"}, {"x-fig-kind", "board"}}),
        raw(body, {{"x-fig-schema-length", "6"}, {"x-fig-kind", "Design"}}),
        raw(body, {{"x-fig-schema-length", "6"}, {"x-fig-kind", "board"}, {"x-fig-version", "abc"}}),
    });
    ASSERT_EQ(lines.size(), 9u);
    for (int i : {0, 1, 8})
        ASSERT_TRUE(lines[i].contains("bytes")) << i << ": " << lines[i];
    auto container = base::crypto::base64_decode_strict(lines[0]["bytes"].get<std::string>());
    ASSERT_TRUE(container);
    // 26 - 4 - 6 = 16 bytes stand before the schema. The length is given to std::string because
    // the literal holds zero bytes. No version header was sent, so 101 is the default.
    EXPECT_EQ(container->substr(0, 26 - 4 - 6), std::string("fig-jam.\x65\0\0\0\x06\0\0\0", 16));
    EXPECT_EQ(container->substr(16, 6), "SCHEMA");
    EXPECT_EQ(u32_at(*container, 22), container->size() - 26);

    // The zstd program reads the canvas chunk back.
    TempDir dir;
    write_text(dir / "frame.zst", container->substr(26));
    auto unpacked = test_support::run({"/usr/bin/env", "zstd", "-dc", (dir / "frame.zst").string()});
    EXPECT_EQ(unpacked.exit_code, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, body.substr(6));

    auto top = base::crypto::base64_decode_strict(lines[1]["bytes"].get<std::string>());
    ASSERT_TRUE(top);
    EXPECT_EQ(top->substr(0, 12), std::string("fig-kiwi\xFF\xFF\xFF\xFF", 12));
    EXPECT_EQ(decompress(std::string_view(*top).substr(26)), body.substr(6));

    EXPECT_EQ(lines[2], error("compress_fig_canvas needs a raw request body"));
    EXPECT_EQ(lines[3], error("missing x-fig-schema-length"));
    EXPECT_EQ(lines[4], error("invalid x-fig-schema-length"));
    EXPECT_EQ(lines[5], error("missing x-fig-schema-length"));
    // 2^64 - 1 is a valid number, so it passes the parser and is refused only against the body's
    // length.
    EXPECT_EQ(lines[6], error("x-fig-schema-length is past the request body"));
    EXPECT_EQ(lines[7], error("missing or unknown x-fig-kind"));
    // A version that is no number falls back to 101, unlike a bad schema length, which fails the
    // call.
    auto fallback = base::crypto::base64_decode_strict(lines[8]["bytes"].get<std::string>());
    ASSERT_TRUE(fallback);
    EXPECT_EQ(u32_at(*fallback, 8), 101u);
}
