/*
 * Builds folder paths as plain strings from environment variables, the home folder and the
 * user-dirs.dirs file, and keeps nothing between calls. Both Paths::resolve and base_directory go
 * through the same small helpers, so they apply the same fallbacks. For a user folder, user_dir
 * reads the file and hands its text to parse_user_dirs, which works on text alone and touches no
 * disk. No folder is created here, and only the conventional user folders are tested for
 * existence, so a returned path may name nothing yet.
 */
#include "shell/files/paths.hpp"

#include "base/environment.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace shell {

namespace {

// Falls back to the root folder, so callers can append to the result without handling a missing
// home.
std::string home() {
    return base::environment::home_folder().value_or("/");
}

// The XDG rule: a relative value is ignored.
std::optional<std::string> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    // An empty value fails this test as well, because its first character is the terminator, so it
    // counts as unset.
    if (v && v[0] == '/')
        return std::string(v);
    return std::nullopt;
}

std::string data_home(const std::string& home_dir) {
    return absolute_env("XDG_DATA_HOME").value_or(home_dir + "/.local/share");
}

std::string config_home(const std::string& home_dir) {
    return absolute_env("XDG_CONFIG_HOME").value_or(home_dir + "/.config");
}

// stat follows links, so a link to a folder counts as a folder; any failure, such as a missing
// path, gives false.
bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string_view conventional_name(std::string_view name) {
    if (name == "DOCUMENTS")
        return "Documents";
    if (name == "DOWNLOAD")
        return "Downloads";
    if (name == "DESKTOP")
        return "Desktop";
    if (name == "PICTURES")
        return "Pictures";
    // The empty view tells user_dir that there is no conventional folder to try.
    return {};
}

} // namespace

std::optional<std::string> parse_user_dirs(std::string_view text, std::string_view name,
                                           std::string_view home) {
    const std::string key = "XDG_" + std::string(name) + "_DIR";
    std::optional<std::string> found;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view rest = line;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (!rest.starts_with(key))
            continue;
        rest.remove_prefix(key.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        // The key was matched only as a prefix; requiring the equals sign and quote here rejects
        // longer names that merely begin with it.
        if (!rest.starts_with("=\""))
            continue;
        rest.remove_prefix(2);
        std::string value;
        bool closed = false;
        for (size_t i = 0; i < rest.size(); ++i) {
            // A backslash makes the next character literal, so an escaped quote joins the value
            // instead of ending it. Whatever follows the closing quote is ignored.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed)
            continue;
        std::string path;
        // Dropping five characters removes $HOME but keeps the slash: with home /home/u,
        // "$HOME/Docs" becomes /home/u/Docs.
        if (value == "$HOME")
            path = home;
        else if (value.starts_with("$HOME/"))
            path = std::string(home) + value.substr(5);
        else if (value.starts_with("/"))
            path = value;
        else
            continue; // relative entries name nothing
        // The size test keeps a lone "/" from being stripped to an empty path.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        found = path; // a later line wins, as when the file is sourced
    }
    return found;
}

std::optional<std::string> user_dir(std::string_view name) {
    const std::string home_dir = home();
    std::ifstream file(config_home(home_dir) + "/user-dirs.dirs");
    if (file) {
        std::stringstream text;
        text << file.rdbuf();
        return parse_user_dirs(text.str(), name, home_dir);
    }
    std::string_view conventional = conventional_name(name);
    if (conventional.empty())
        return std::nullopt;
    std::string folder = home_dir + "/" + std::string(conventional);
    if (is_folder(folder))
        return folder;
    return std::nullopt;
}

Paths Paths::resolve(const std::string& app_id) {
    Paths p;
    p.home_dir = home();
    p.data_dir = data_home(p.home_dir) + "/" + app_id;
    p.cache_dir = absolute_env("XDG_CACHE_HOME").value_or(p.home_dir + "/.cache") + "/" + app_id;
    p.documents_dir = user_dir("DOCUMENTS").value_or("");
    p.runtime_dir = absolute_env("XDG_RUNTIME_DIR");
    return p;
}

std::optional<std::string> base_directory(BaseDirectory directory, std::string_view app_id) {
    const std::string home_dir = home();
    switch (directory) {
    case BaseDirectory::Home:
        return home_dir;
    case BaseDirectory::AppLocalData:
        return data_home(home_dir) + "/" + std::string(app_id);
    case BaseDirectory::LocalData:
    case BaseDirectory::Data:
        return data_home(home_dir);
    // Paths marks a missing documents folder with an empty string, which has to become nullopt
    // here.
    case BaseDirectory::Document: {
        std::string documents = Paths::resolve(std::string(app_id)).documents_dir;
        return documents.empty() ? std::nullopt : std::optional(std::move(documents));
    }
    case BaseDirectory::Runtime:
        return absolute_env("XDG_RUNTIME_DIR");
    case BaseDirectory::Cache:
        return absolute_env("XDG_CACHE_HOME").value_or(home_dir + "/.cache");
    case BaseDirectory::Config:
        return config_home(home_dir);
    case BaseDirectory::Temp: {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
    }
    case BaseDirectory::Download:
        return user_dir("DOWNLOAD");
    case BaseDirectory::Desktop:
        return user_dir("DESKTOP");
    case BaseDirectory::Picture:
        return user_dir("PICTURES");
    }
    // Reached only for a value outside the enumerators, since each case returns.
    return std::nullopt;
}

} // namespace shell
