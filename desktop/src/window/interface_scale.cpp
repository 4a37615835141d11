/*
 * Keeps the zoom percentage in a small text file and turns it into a factor for the window.
 * Reading goes through one strict parser, so a damaged or out-of-range file counts as no stored
 * value. At start the stored percentage flows to the zoom callback; a new setting is
 * range-checked, applied and only then stored.
 */
#include "window/interface_scale.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unique_handle.hpp"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>

namespace vantle::window {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view scale_file_name = "interface-scale";
// Any valid file is a few bytes; this only bounds a damaged one.
constexpr size_t max_file_size = 1024 * 1024;

} // namespace

std::optional<uint16_t> parse_interface_scale(std::string_view text) {
    if (!base::text::is_valid_utf8(text))
        return std::nullopt;
    std::string_view number = base::text::trim(text);
    // from_chars does not accept a plus sign, so one is removed here: "+150" gives 150, while
    // "++150" fails the digit check.
    if (number.starts_with('+'))
        number.remove_prefix(1);
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // A number above 65535 makes from_chars report an error, so "70000" is refused rather than
    // wrapped; "20" parses but fails the range check.
    uint16_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !in_range(value))
        return std::nullopt;
    return value;
}

std::optional<uint16_t> read_interface_scale(const fs::path& data_dir) {
    auto text = base::files::read_regular_file((data_dir / scale_file_name).string(), max_file_size);
    if (!text)
        return std::nullopt;
    return parse_interface_scale(*text);
}

void write_interface_scale(const fs::path& data_dir, uint16_t percent) {
    // A missing or invalid file gives an empty optional, which equals no number, so the write goes
    // ahead.
    if (read_interface_scale(data_dir) == percent)
        return;
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    // A few bytes written in place; a torn write reads back as no stored value.
    base::UniqueFd fd(::open((data_dir / scale_file_name).c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        return;
    const std::string digits = std::to_string(percent);
    (void)!::write(fd.get(), digits.data(), digits.size());
}

void apply_stored_interface_scale(const fs::path& data_dir,
                                  const std::function<base::Result<void>(double factor)>& set_zoom) {
    if (data_dir.empty())
        return;
    auto percent = read_interface_scale(data_dir);
    if (!percent)
        return;
    if (auto applied = set_zoom(*percent / 100.0); !applied)
        base::log("interface-scale", "could not zoom the window: {}", applied.error().message);
}

base::Result<void> set_interface_scale(const InterfaceZoom* zoom, const std::filesystem::path& data_dir,
                                       uint16_t percent) {
    if (!in_range(percent))
        return base::fail(fmt::format("Interface scale out of range: {}%", percent));
    // A failed zoom returns here, so a percentage the window refused is not stored.
    if (zoom && zoom->set_zoom)
        TRY(zoom->set_zoom(percent / 100.0));
    if (!data_dir.empty())
        write_interface_scale(data_dir, percent);
    return {};
}

} // namespace vantle::window
