#pragma once
// The Software Update window as the update commands see it: the area's display hook (display.hpp)
// registers how it is opened (the shell's windows live on the main thread); a process without a
// display registers nothing.

#include "base/error.hpp"

#include <functional>
#include <string>

namespace vantle::updates {

inline constexpr const char* UPDATER_LABEL = "updater";
inline constexpr const char* UPDATER_PAGE = "pages/updater.html";
inline constexpr int UPDATER_WIDTH = 760;
inline constexpr int UPDATER_HEIGHT = 640;
inline constexpr int UPDATER_MIN_WIDTH = 640;
inline constexpr int UPDATER_MIN_HEIGHT = 540;

struct UpdaterWindow {
    // Brings an existing "updater" window forward (its title unchanged), or makes one titled
    // `title`. Any thread; the error is the shell's text.
    std::function<base::Result<void>(const std::string& title)> open_or_focus;
};

} // namespace vantle::updates
