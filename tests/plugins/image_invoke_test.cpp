// The "image" core module through vantle-invoke, one call at a time: images made from encoded
// bytes, from raw pixels and from files, held by the page and read back.
#include "support/live_harness.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

#include "base/crypto.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The 3 by 2 fixture: every byte a different value, alpha included.
std::string fixture_rgba() {
    std::string rgba;
    for (int i = 0; i < 24; ++i)
        rgba += char(i * 10 + 3);
    return rgba;
}

// The fixture encoded by GdkPixbuf as `format` ("png", "jpeg"; JPEG has no alpha channel).
std::string encoded(const char* format) {
    std::string rgba = fixture_rgba();
    const bool alpha = std::string(format) == "png";
    std::string pixels;
    for (size_t i = 0; i < rgba.size(); i += 4)
        pixels += alpha ? rgba.substr(i, 4) : rgba.substr(i, 3);
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(pixels.data()), GDK_COLORSPACE_RGB, alpha, 8,
                                 3, 2, alpha ? 12 : 9, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

Json raw(const std::string& cmd, const std::string& bytes, Json headers = Json::object()) {
    return {
        {"cmd", "plugin:image|" + cmd}, {"bytes", base::crypto::base64_encode(bytes)}, {"headers", headers}};
}

// A grey PNG of `width` by `height` pixels, all black: a few hundred kilobytes however large, as
// its rows compress to almost nothing. Written here, since a decoder or an image program would
// hold its pixels to write it.
std::string grey_png(uint32_t width, uint32_t height) {
    auto big_endian = [](uint32_t n) {
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string body = type + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        return big_endian(uint32_t(data.size())) + body + big_endian(uint32_t(crc));
    };
    // Bit depth 8, colour type 0 (grey), deflate, adaptive filters, no interlace.
    const std::string header = big_endian(width) + big_endian(height) + std::string{8, 0, 0, 0, 0};
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    const std::string row(width + 1, '\0'); // filter byte 0, then the pixels
    std::string compressed;
    std::string out(1 << 16, '\0');
    // As zlib's own example does: each call until the output buffer is left with room.
    auto pump = [&](int flush) {
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            compressed.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    for (uint32_t y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = uInt(row.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&z);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
           chunk("IEND", "");
}

Json ok(Json value) {
    return {{"ok", std::move(value)}};
}
Json error(const std::string& text) {
    return {{"error", text}};
}

} // namespace

TEST(ImageModule, FromBytesAndRawPixels) {
    test_support::TempDir home("vantle-image");
    test_support::LiveHarness harness(home.path.string());
    const std::string png = encoded("png");

    auto made = harness.call_line(raw("from_bytes", png)).answer;
    ASSERT_TRUE(made.contains("ok")) << made;
    const Json rid = made["ok"];
    EXPECT_EQ(harness.call("plugin:image|size", {{"rid", rid}}).answer, ok({{"width", 3}, {"height", 2}}));
    EXPECT_EQ(harness.call("plugin:image|rgba", {{"rid", rid}}).answer,
              Json({{"bytes", base::crypto::base64_encode(fixture_rgba())}}));

    auto jpeg = harness.call_line(raw("from_bytes", encoded("jpeg"))).answer;
    ASSERT_TRUE(jpeg.contains("ok")) << jpeg;
    EXPECT_EQ(harness.call("plugin:image|size", {{"rid", jpeg["ok"]}}).answer,
              ok({{"width", 3}, {"height", 2}}));

    struct Case {
        Json line;
        Json answer; // null: an id
    };
    const std::string not_an_image = "The bytes are not an image this desktop can read.";
    const std::string mismatch = "The pixel data does not match the image size.";
    const std::string range = "An image is at least 1 and at most 16384 pixels a side.";
    const std::vector<Case> cases = {
        {raw("from_bytes", "just some text\n"), error(not_an_image)},
        {raw("from_bytes", png.substr(0, png.size() / 2)), error(not_an_image)},
        // Cut inside the pixel data: the decoder still hands out a picture, its rows undefined.
        {raw("from_bytes", png.substr(0, png.find("IDAT") + 10)), error(not_an_image)},
        {raw("from_bytes", ""), error(not_an_image)},
        {raw("new", fixture_rgba().substr(0, 23), {{"x-width", "3"}, {"x-height", "2"}}), error(mismatch)},
        {raw("new", fixture_rgba(), {{"x-width", "3"}, {"x-height", "2"}}), nullptr},
        {raw("new", "", {{"x-width", "0"}, {"x-height", "0"}}), error(range)},
        {raw("new", "", {{"x-width", "16385"}, {"x-height", "1"}}), error(range)},
        {raw("new", fixture_rgba(), {{"x-width", "three"}, {"x-height", "2"}}),
         error("The x-width and x-height headers must hold whole numbers.")},
    };
    for (const auto& c : cases) {
        auto answer = harness.call_line(c.line).answer;
        if (c.answer.is_null()) {
            ASSERT_TRUE(answer.contains("ok")) << answer;
            EXPECT_EQ(harness.call("plugin:image|rgba", {{"rid", answer["ok"]}}).answer,
                      Json({{"bytes", base::crypto::base64_encode(fixture_rgba())}}));
        } else {
            EXPECT_EQ(answer, c.answer) << c.line["cmd"];
        }
    }
    EXPECT_EQ(harness.call("plugin:image|size", {{"rid", 999}}).answer.contains("error"), true);
}

TEST(ImageModule, FromPathPassesTheFileScopes) {
    test_support::TempDir home("vantle-image");
    test_support::TempDir files("vantle-image-files");
    const fs::path granted = files.path / "granted.png";
    const fs::path other = files.path / "other.png";
    std::ofstream(granted, std::ios::binary) << encoded("png");
    std::ofstream(other, std::ios::binary) << encoded("png");
    test_support::LiveHarness harness(home.path.string(), {}, {"--grant", granted.string()});

    auto made = harness.call("plugin:image|from_path", {{"path", granted.string()}}).answer;
    ASSERT_TRUE(made.contains("ok")) << made;
    EXPECT_EQ(harness.call("plugin:image|size", {{"rid", made["ok"]}}).answer,
              ok({{"width", 3}, {"height", 2}}));
    EXPECT_EQ(harness.call("plugin:image|from_path", {{"path", other.string()}}).answer,
              error("forbidden path: " + other.string()));
}

// A small file can hold an image whose pixels take gigabytes: its size is judged from the
// header, before any pixel is decoded, and the refusal names it.
TEST(ImageModule, AnImageTooLargeToHoldIsRefusedBeforeItIsDecoded) {
    test_support::TempDir home("vantle-image");
    test_support::TempDir files("vantle-image-files");
    struct Case {
        uint32_t width, height;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {16384, 16384,
         "The image is 16384 by 16384 pixels, which would take 1024 MiB decoded; an image may take at most "
         "256 MiB."},
        // One row more than 256 MiB holds.
        {16384, 4097,
         "The image is 16384 by 4097 pixels, which would take 257 MiB decoded; an image may take at most "
         "256 MiB."},
    };
    for (const Case& c : cases) {
        const fs::path path =
            files.path / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
        std::ofstream(path, std::ios::binary) << grey_png(c.width, c.height);
        ASSERT_LT(fs::file_size(path), 2u << 20);
        auto run = test_support::run_for_peak(
            home.path, {"--grant", path.string()}, Json{{"cmd", "plugin:image|size"}, {"args", {{"rid", 1}}}},
            Json{{"cmd", "plugin:image|from_path"}, {"args", {{"path", path.string()}}}});
        ASSERT_TRUE(run.answered) << c.width << "x" << c.height;
        EXPECT_EQ(run.answer_head, error(c.refusal).dump());
        // A few rows at most were decoded before the header was judged.
        EXPECT_LT(run.growth(), uint64_t(64) << 20) << c.width << "x" << c.height;
    }
}
