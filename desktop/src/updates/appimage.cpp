#include "updates/appimage.hpp"

#include <cstdlib>
#include <sys/stat.h>

namespace vantle::updates {

namespace {

// True when `inner` is `folder` itself or lies below it, component by component.
bool lies_under(const std::filesystem::path& inner, const std::filesystem::path& folder) {
    auto i = inner.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
        if (f->empty() && std::next(f) == folder.end())
            break; // a trailing separator
        if (i == inner.end() || *i != *f)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> running_appimage(const char* appimage, const char* appdir,
                                                      const std::filesystem::path& executable) {
    if (!appimage || appimage[0] != '/' || !appdir || appdir[0] != '/')
        return std::nullopt;
    struct stat st {};
    if (::stat(appimage, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::error_code error;
    auto folder = std::filesystem::canonical(appdir, error);
    if (error)
        return std::nullopt;
    auto program = std::filesystem::canonical(executable, error);
    if (error || !lies_under(program, folder))
        return std::nullopt;
    // The file itself, so that an update replaces it and not a link to it.
    auto file = std::filesystem::canonical(appimage, error);
    if (error)
        return std::nullopt;
    return file;
}

std::optional<std::filesystem::path> running_appimage() {
    return running_appimage(std::getenv("APPIMAGE"), std::getenv("APPDIR"), "/proc/self/exe");
}

} // namespace vantle::updates
