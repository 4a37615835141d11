#pragma once
// Whether this process runs from an AppImage: only then is there a program file that an update
// may replace and that a restart starts again.

#include <filesystem>
#include <optional>
#include <string>

namespace vantle::updates {

// The AppImage this process runs from: APPIMAGE names a regular file (after links) and the
// running executable lies inside the absolute folder APPDIR. A variable inherited from some
// other AppImage that started this program does not pass.
std::optional<std::filesystem::path> running_appimage();

// The same test on given values; `executable` is what /proc/self/exe names.
std::optional<std::filesystem::path> running_appimage(const char* appimage, const char* appdir,
                                                      const std::filesystem::path& executable);

} // namespace vantle::updates
