#pragma once
// The interface scale: the zoom of the editor window's web view as a whole percentage, set by
// the editor (set_interface_scale), kept in the file "interface-scale" in the application data
// folder and applied again when the editor window is created at the next start.

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vantle::window {

inline constexpr uint16_t min_interface_scale = 25;
inline constexpr uint16_t max_interface_scale = 500;

// How the zoom reaches the editor window's web view. The area's display hook (display.hpp)
// registers it as managed state once the window exists; `set_zoom` runs on the main thread and
// takes the factor (percentage / 100). Without it (no window, as in the command harness) the
// command only stores the value.
struct InterfaceZoom {
    std::function<base::Result<void>(double factor)> set_zoom;
};

// The stored percentage of the file's text: white space around it, an optional "+", decimal
// digits that fit 16 bits, and a value from 25 to 500; nothing otherwise.
std::optional<uint16_t> parse_interface_scale(std::string_view text);

// The stored percentage in `data_dir`, or nothing when the file is missing, unreadable or
// invalid.
std::optional<uint16_t> read_interface_scale(const std::filesystem::path& data_dir);

// Stores the percentage unless the same value is stored already (the file stays untouched
// then). Failures are ignored: the zoom is already applied, only its memory is lost.
void write_interface_scale(const std::filesystem::path& data_dir, uint16_t percent);

// Start-up: applies the stored percentage, if any, through `set_zoom`; a refusal is logged.
void apply_stored_interface_scale(const std::filesystem::path& data_dir,
                                  const std::function<base::Result<void>(double factor)>& set_zoom);

inline bool in_range(unsigned percent) {
    return percent >= min_interface_scale && percent <= max_interface_scale;
}

// The set_interface_scale command: zooms the editor window (when there is one) and stores the
// percentage; a value out of range is refused before anything changes.
base::Result<void> set_interface_scale(const InterfaceZoom* zoom, const std::filesystem::path& data_dir,
                                       uint16_t percent);

} // namespace vantle::window
