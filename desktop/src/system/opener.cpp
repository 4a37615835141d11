#include "system/opener.hpp"

#include "base/process.hpp"
#include "base/search_path.hpp"
#include "base/url.hpp"
#include "launch/child_env.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantle::system {

namespace {

// The launchers, in the order they are tried; the subcommand (if any) comes before the URL.
struct Launcher {
    const char* program;
    const char* subcommand;
};
constexpr std::array<Launcher, 4> LAUNCHERS = {{
    {"xdg-open", nullptr},
    {"gio", "open"},
    {"gnome-open", nullptr},
    {"kde-open", nullptr},
}};

// The first executable file named `name` in the search path's absolute folders, or nothing:
// relative entries (an empty one means the current folder) are skipped, so a launcher is never
// taken from whatever folder the application happens to run in.
std::optional<std::string> find_on_path(std::string_view name) {
    return base::search_path::find(name, base::search_path::process(), base::search_path::Entries::absolute);
}

base::Result<void> start_launcher(const Launcher& launcher, const std::string& url) {
    auto program = find_on_path(launcher.program);
    if (!program)
        return base::fail(std::string(std::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ")");
    base::process::SpawnOptions options;
    options.program = *program;
    options.argv = {launcher.program};
    if (launcher.subcommand)
        options.argv.emplace_back(launcher.subcommand);
    options.argv.push_back(url);
    launch::apply_clean_child_environment(options);
    auto started = base::process::spawn_detached(std::move(options));
    if (!started)
        return std::unexpected(started.error());
    return {};
}

} // namespace

base::Result<void> open_with_default_application(const std::string& url) {
    base::Result<void> last = base::fail("no launcher was tried");
    for (const auto& launcher : LAUNCHERS) {
        last = start_launcher(launcher, url);
        if (last)
            return {};
    }
    return last;
}

base::Result<void> open_external_link(std::string_view text) {
    auto url = base::url::Url::parse(text);
    if (!url)
        return base::fail(OpenLinkError::NotValidAddress, "The link is not a valid address");
    const std::string& scheme = url->scheme();
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
        return base::fail(OpenLinkError::NotBrowserLink, "The link does not open in a browser");
    if (auto opened = open_with_default_application(url->href()); !opened) {
        base::Error error = std::move(opened.error());
        error.kind = OpenLinkError::Opener;
        return std::unexpected(std::move(error));
    }
    return {};
}

void on_new_window_request(const std::string& url) {
    if (auto opened = open_external_link(url); !opened) {
        std::string line = "[opener] " + url + ": " + opened.error().message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

} // namespace vantle::system
