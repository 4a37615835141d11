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
// The most an image's pixels may take decoded, as straight RGBA: 16384 by 16384 would be a GiB.
inline constexpr uint64_t MAX_IMAGE_BYTES = uint64_t(256) << 20;

struct Image {
    int width = 0;
    int height = 0;
    std::string rgba; // width * height * 4 bytes
};

// An image in any format the installed pixbuf loaders read (PNG, JPEG, ...). A side larger than
// MAX_IMAGE_SIDE, or more pixels than MAX_IMAGE_BYTES holds, is refused from the header's size,
// before the pixels are decoded.
base::Result<Image> decode_image(std::string_view bytes);

// Raw RGBA pixels of the given size.
base::Result<Image> image_from_rgba(std::string rgba, int64_t width, int64_t height);

} // namespace shell
