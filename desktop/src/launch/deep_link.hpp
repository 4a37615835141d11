#pragma once
// The deep-link road: links of the application's schemes open the application. The schemes are
// registered with the desktop through a desktop entry in the user's data folder and the
// desktop's default-application tool (xdg-mime); the link a launch was started with is its
// current link, and a later launch made only of one link announces it as "deep-link://new-url".

#include "base/error.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::launch {

// The event that announces the link of a later launch; the payload is a JSON array of links.
inline constexpr std::string_view NEW_URL_EVENT = "deep-link://new-url";

// The schemes of the plugin's configuration ({"desktop": {"schemes": [...]}}, or a single
// scheme text), in configuration order; none for anything else.
std::vector<std::string> configured_schemes(const nlohmann::json& plugin_config);

// One argument of a desktop entry's Exec key, quoted by the Desktop Entry rules: in double
// quotes with `"`, backquote, `$` and `\` escaped, "%" doubled, then written as a string value
// (`\` doubled, line breaks and tabs escaped). nullopt for text that is not UTF-8 or holds a
// NUL, which no desktop entry can carry.
std::optional<std::string> desktop_exec_argument(std::string_view argument);

struct DesktopEntry {
    std::string identifier; // "com.meadowfern.glassriver": the entry is "<identifier>.desktop"
    std::string name;       // shown by the desktop
    std::string program;    // the absolute path to start
    std::vector<std::string> schemes;
};

// The entry's text: an application, hidden from menus, started as `program %u`, handling
// "x-scheme-handler/<scheme>" for each scheme.
base::Result<std::string> desktop_entry_text(const DesktopEntry& entry);

// The program a desktop entry starts: $APPIMAGE inside an AppImage, else this executable.
std::string launch_program_path();

// $XDG_DATA_HOME when absolute, else the home folder's ".local/share"; nullopt without a home.
std::optional<std::string> data_home();

// The first "<entry>/<name>" of `search_path` that is an executable regular file; only absolute
// entries are tried.
std::optional<std::string> find_program(std::string_view name, std::string_view search_path);

// Writes "<data_home>/applications/<identifier>.desktop" (only when its text changes), then
// runs "xdg-mime default <identifier>.desktop x-scheme-handler/<scheme>" for each scheme in
// order, with xdg-mime found on PATH and the cleaned child environment. Stops at the first
// failure. Blocking: run it on the blocking pool.
base::Result<void> register_all(const DesktopEntry& entry, const std::string& data_home);

// The plugin's state: its schemes and the current link, shared between the setup callback and
// the hand-over of later launches.
class DeepLink {
  public:
    explicit DeepLink(std::vector<std::string> schemes) : m_schemes(std::move(schemes)) {}
    const std::vector<std::string>& schemes() const { return m_schemes; }

    std::optional<std::string> current() const {
        std::lock_guard lock(m_mutex);
        return m_current;
    }
    // Takes the launch's current link under the single-link rule (the arguments begin with the
    // program path); returns it when the launch had one. The previous link stays otherwise.
    std::optional<std::string> take_launch(const std::vector<std::string>& arguments);

  private:
    std::vector<std::string> m_schemes;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_current;
};

} // namespace vantle::launch
