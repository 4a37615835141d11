#pragma once
// Images that pages hand to the shell (for menus and tray icons): decoded with GdkPixbuf's
// loaders or taken as raw pixels, and kept as straight RGBA, 8 bits a channel, rows from the
// top. No display is needed.

#include "base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

inline constexpr int MAX_IMAGE_SIDE = 16384;

struct Image {
    int width = 0;
    int height = 0;
    std::string rgba; // width * height * 4 bytes
};

// An image in any format the installed pixbuf loaders read (PNG, JPEG, ...). A side larger than
// MAX_IMAGE_SIDE is refused before the pixels are decoded.
base::Result<Image> decode_image(std::string_view bytes);

// Raw RGBA pixels of the given size.
base::Result<Image> image_from_rgba(std::string rgba, int64_t width, int64_t height);

} // namespace shell
