#pragma once
// Where the application and the user keep their files: the XDG folders, the application's
// folders joined with its id, and the user folders (documents, downloads, ...) that the desktop's
// user-dirs.dirs names.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct Paths {
    std::string data_dir;      // $XDG_DATA_HOME (absolute) or ~/.local/share, joined with the app id
    std::string cache_dir;     // $XDG_CACHE_HOME (absolute) or ~/.cache, joined with the app id
    std::string documents_dir; // the user's documents folder (user_dir "DOCUMENTS"); empty when none
    std::string home_dir;
    std::optional<std::string> runtime_dir; // $XDG_RUNTIME_DIR when set and absolute

    static Paths resolve(const std::string& app_id);
};

// The user folder the desktop names `name` ("DOCUMENTS", "DOWNLOAD", "DESKTOP", "PICTURES"):
// when $XDG_CONFIG_HOME/user-dirs.dirs exists, its XDG_<name>_DIR entry ("$HOME/..." or an
// absolute path, in double quotes), else none; without that file, the conventional folder below
// home ("Documents", "Downloads", "Desktop", "Pictures") when it is a folder. Read at each call.
std::optional<std::string> user_dir(std::string_view name);

// The user-dirs.dirs entry `name` of `text`, with `home` for "$HOME"; nullopt when the text has no
// usable entry (missing, not quoted, or relative).
std::optional<std::string> parse_user_dirs(std::string_view text, std::string_view name,
                                           std::string_view home);

// The folders that pages resolve by name.
enum class BaseDirectory {
    Home,
    AppLocalData, // LocalData joined with the application id
    LocalData,    // on Linux the same folder as Data
    Data,         // $XDG_DATA_HOME (absolute) or ~/.local/share
    Document,
    Runtime, // $XDG_RUNTIME_DIR (absolute)
    Cache,   // $XDG_CACHE_HOME (absolute) or ~/.cache
    Config,  // $XDG_CONFIG_HOME (absolute) or ~/.config
    Temp,    // $TMPDIR or /tmp
    Download,
    Desktop,
    Picture,
};

// The folder of this moment; nullopt when it cannot be found.
std::optional<std::string> base_directory(BaseDirectory directory, std::string_view app_id);

} // namespace shell
