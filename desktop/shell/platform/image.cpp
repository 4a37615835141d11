#include "shell/platform/image.hpp"

#include "shell/platform/gobject_ptr.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace shell {

namespace {

constexpr const char* NOT_AN_IMAGE = "The bytes are not an image this desktop can read.";
constexpr const char* SIZE_MISMATCH = "The pixel data does not match the image size.";
constexpr const char* OUT_OF_RANGE = "An image is at least 1 and at most 16384 pixels a side.";

bool side_in_range(int64_t side) {
    return side >= 1 && side <= MAX_IMAGE_SIDE;
}

// Whether the loader has read the image's size from its header, and whether we refuse that size.
struct Header {
    bool known = false;
    std::optional<std::string> refusal;
};

std::string too_many_pixels(int width, int height) {
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    const uint64_t mib = (bytes + (1u << 20) - 1) >> 20;
    return fmt::format("The image is {} by {} pixels, which would take {} MiB decoded; an image may take at "
                       "most {} MiB.",
                       width, height, mib, MAX_IMAGE_BYTES >> 20);
}

// Stops the loader before it decodes an image of a size we refuse.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& header = *static_cast<Header*>(data);
    header.known = true;
    if (!side_in_range(width) || !side_in_range(height))
        header.refusal = OUT_OF_RANGE;
    else if (uint64_t(width) * uint64_t(height) * 4 > MAX_IMAGE_BYTES)
        header.refusal = too_many_pixels(width, height);
    // A size of zero tells the loader that it is about to be closed: it allocates no pixels.
    if (header.refusal)
        gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Rows the decoder has filled: a cut-off file can still yield a picture whose missing rows are
// left undefined, so only full coverage counts as a decoded image.
void on_area_prepared(GdkPixbufLoader* loader, gpointer rows) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        static_cast<std::vector<bool>*>(rows)->assign(size_t(gdk_pixbuf_get_height(pixbuf)), false);
}

void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
    auto& rows = *static_cast<std::vector<bool>*>(data);
    for (int row = std::max(y, 0); row < y + height && row < int(rows.size()); ++row)
        rows[size_t(row)] = true;
}

} // namespace

base::Result<Image> decode_image(std::string_view bytes) {
    if (bytes.empty())
        return base::fail(NOT_AN_IMAGE);
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    Header header;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &header);
    std::vector<bool> rows;
    g_signal_connect(loader.get(), "area-prepared", G_CALLBACK(on_area_prepared), &rows);
    g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &rows);
    GError* error = nullptr;
    // In pieces, so that a refused size stops the reading before the pixels are decoded: small
    // ones until the header has told the size (a piece written after it may decode many rows of
    // a well-compressed image), larger ones after.
    constexpr size_t HEADER_PIECE = 1024;
    constexpr size_t PIECE = 64 * 1024;
    bool written = true;
    for (size_t at = 0; written && !header.refusal && at < bytes.size();) {
        const size_t length = std::min(header.known ? PIECE : HEADER_PIECE, bytes.size() - at);
        written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at),
                                          length, &error);
        g_clear_error(&error);
        at += length;
    }
    // Closed in every case, so that the loader does not complain of an unfinished image.
    bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    g_signal_handlers_disconnect_by_data(loader.get(), &header);
    g_signal_handlers_disconnect_by_data(loader.get(), &rows);
    if (header.refusal)
        return base::fail(*header.refusal);
    const bool complete = std::all_of(rows.begin(), rows.end(), [](bool row) { return row; });
    GdkPixbuf* pixbuf =
        written && closed && complete ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr; // borrowed
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        return base::fail(NOT_AN_IMAGE);
    Image image{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.resize(size_t(image.width) * size_t(image.height) * 4);
    size_t out = 0;
    for (int y = 0; y < image.height; ++y) {
        const guchar* row = pixels + size_t(y) * size_t(stride);
        for (int x = 0; x < image.width; ++x) {
            const guchar* p = row + size_t(x) * size_t(channels);
            image.rgba[out++] = char(p[0]);
            image.rgba[out++] = char(p[1]);
            image.rgba[out++] = char(p[2]);
            image.rgba[out++] = char(alpha ? p[3] : 255);
        }
    }
    return image;
}

base::Result<Image> image_from_rgba(std::string rgba, int64_t width, int64_t height) {
    if (!side_in_range(width) || !side_in_range(height))
        return base::fail(OUT_OF_RANGE);
    if (rgba.size() != uint64_t(width) * uint64_t(height) * 4)
        return base::fail(SIZE_MISMATCH);
    return Image{int(width), int(height), std::move(rgba)};
}

} // namespace shell
