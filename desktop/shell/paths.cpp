/*
 * Works out the application's folders from environment variables, with defaults below the home
 * folder.
 */
#include "shell/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace shell {

namespace {

std::string home() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    // Without a usable HOME, the user database is asked for the folder of the current user.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// A relative value counts as unset, so the default is used instead.
std::optional<std::string> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/')
        return std::string(v);
    return std::nullopt;
}

} // namespace

Paths Paths::resolve(const std::string& app_id) {
    Paths p;
    p.home_dir = home();
    p.data_dir = absolute_env("XDG_DATA_HOME").value_or(p.home_dir + "/.local/share") + "/" + app_id;
    p.cache_dir = absolute_env("XDG_CACHE_HOME").value_or(p.home_dir + "/.cache") + "/" + app_id;
    p.documents_dir = absolute_env("XDG_DOCUMENTS_DIR").value_or(p.home_dir + "/Documents");
    // Has no fallback: it stays empty when the variable is unset or relative.
    p.runtime_dir = absolute_env("XDG_RUNTIME_DIR");
    return p;
}

} // namespace shell
