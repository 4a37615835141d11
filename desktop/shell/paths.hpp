#pragma once
// Where the application keeps its files: the XDG folders joined with the application id.

#include <optional>
#include <string>

namespace shell {

struct Paths {
    std::string data_dir;      // $XDG_DATA_HOME (absolute) or ~/.local/share, joined with the app id
    std::string cache_dir;     // $XDG_CACHE_HOME (absolute) or ~/.cache, joined with the app id
    std::string documents_dir; // the user's documents folder
    std::string home_dir;
    std::optional<std::string> runtime_dir; // $XDG_RUNTIME_DIR when set and absolute

    static Paths resolve(const std::string& app_id);
};

} // namespace shell
