/*
 * Provides the opener plugin: OPENER_ROWS declares its two commands and install_bodies supplies
 * their code under the same names. Opening an address passes the scope check first and then goes
 * to the default application. Revealing turns paths into file URIs for the file manager and falls
 * back to opening a folder. The shorter install_opener takes the scope from the permission table
 * and hands it to the longer one.
 */
#include "system/commands.hpp"

#include "commands/module.hpp"
#include "commands/road.hpp"
#include "context/generate_context.hpp"
#include "shell/files/file_manager.hpp"
#include "system/opener.hpp"

#include <filesystem>
#include <memory>

namespace vantle::system {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;

namespace {

// The names must match those in install_bodies. The flag is true only for "with", whose parameter
// there is a std::optional.
constexpr CommandSpec OPENER_ROWS[] = {
    {"open_url", {{{"url", "string", false}, {"with", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"reveal_item_in_dir", {{{"paths", "string[]", false}}}, {}, Kind::Task, WindowRule::Any},
};

// The slash is let through as well, so the separators of a path survive the encoding.
bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// "file://" and the absolute path, percent-encoded where a URI path may not hold the byte.
std::string file_uri(const std::string& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

void install_bodies(commands::Dispatcher& d, shell::ScopeLists scope) {
    commands::add(d, "open_url",
                  [scope = std::move(scope)](Call&, std::string url,
                                             std::optional<std::string> with) -> base::Result<void> {
                      // TRY returns the failure at once, so a refused address never reaches the
                      // desktop.
                      TRY(shell::check_open_url(url, scope, {.program = with}));
                      // No entry names a program, so a named one never passes the check above.
                      return system::open_with_default_application(url);
                  });
    commands::add(d, "reveal_item_in_dir", [](Call&, std::vector<std::string> paths) -> base::Result<void> {
        std::vector<std::string> uris;
        for (const auto& path : paths) {
            std::error_code error;
            // The error_code form does not throw; on failure the path is used as given.
            // Normalising is purely textual: "/a/../b" becomes "/b" without the disk being
            // consulted.
            auto absolute = std::filesystem::absolute(path, error);
            uris.push_back(file_uri(error ? path : absolute.lexically_normal().string()));
        }
        // An empty list counts as success, which also guarantees that paths.front() below has an
        // element.
        if (uris.empty() || shell::show_items_in_file_manager(uris))
            return {};
        // No file manager answered: the desktop opens the first item's folder instead.
        std::filesystem::path folder = std::filesystem::path(paths.front()).parent_path();
        // A bare "notes.txt" has no parent path, so "." is opened.
        return system::open_with_default_application(folder.empty() ? "." : folder.string());
    });
}

} // namespace

void install_opener(shell::PluginRegistry& registry, commands::Services& services, shell::ScopeLists scope) {
    // The callback borrows scope and moves out of it, so it must run once and before this function
    // returns.
    commands::add_module(registry, services, {"opener", OPENER_ROWS, [&](commands::Dispatcher& d) {
                                                  install_bodies(d, std::move(scope));
                                              }});
}

void install_opener(shell::PluginRegistry& registry, commands::Services& services) {
    shell::PermissionTable table = context::permission_table();
    shell::ScopeLists scope;
    // Without an "opener" entry the scope stays as default-constructed.
    if (auto it = table.global_scopes.find("opener"); it != table.global_scopes.end())
        scope = it->second;
    install_opener(registry, services, std::move(scope));
}

} // namespace vantle::system
