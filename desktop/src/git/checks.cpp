#include "git/checks.hpp"

#include "base/crypto.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "shell/files/file_scope.hpp"

#include <sys/stat.h>

namespace vantle::git {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> names;
    for (std::string_view name : base::path::components(path))
        if (name != "/" && name != ".")
            names.push_back(name);
    return names;
}

std::string clean_path(std::string_view path) {
    std::string out;
    for (std::string_view name : path_components(path)) {
        out += '/';
        out += name;
    }
    return out.empty() ? "/" : out;
}

bool is_git_folder_name(std::string_view name) {
    return base::text::ascii_lower(name) == ".git";
}

base::Result<void> check_whole_path(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return git_fail(GitError::NotWholePath);
    for (std::string_view name : path_components(path)) {
        if (is_git_folder_name(name))
            return git_fail(GitError::InsideGitFolder);
        if (name == ".." || name.find('\0') != std::string_view::npos)
            return git_fail(GitError::NotFilePath, std::string(path));
    }
    return {};
}

base::Result<void> check_design_path(std::string_view path) {
    TRY(check_whole_path(path));
    auto names = path_components(path);
    if (names.empty())
        return git_fail(GitError::NotDesignFolder);
    std::string name = base::text::ascii_lower(base::text::utf8_lossy(names.back()));
    bool design =
        (name.ends_with(".vantle") && name.size() > 7) || (name.ends_with(".korvelan") && name.size() > 9);
    if (!design)
        return git_fail(GitError::NotDesignFolder);
    return {};
}

namespace {

// Whether the scope admits every entry of `folder`: it holds a folder grant itself or lies below
// a recursive one. A file grant, or the folder being an entry of a granted folder, admits no
// entries. Asked with a name nobody can have been granted as a file: 128 random bits.
bool admits_new_entries(const shell::FileScope& scope, const std::string& folder) {
    auto random = base::crypto::random_bytes(16);
    if (!random)
        return false;
    std::string probe = folder == "/" ? std::string() : folder;
    probe += "/";
    probe += base::crypto::hex_lower(*random);
    return scope.is_allowed(probe);
}

} // namespace

base::Result<void> check_folder_grant(const shell::FileScope& scope, std::string_view path,
                                      std::string_view shown) {
    std::string text(path);
    // A NUL would cut the path short in every system call; such a path is never granted.
    if (text.find('\0') == std::string::npos) {
        struct stat info;
        auto names = path_components(text);
        if (::stat(text.c_str(), &info) == 0) {
            if (scope.is_allowed(text))
                return {};
        } else if (!names.empty()) {
            // A folder that does not exist yet is made by the command: only a folder grant on
            // its containing folder, or a recursive one above it, lets the editor make entries
            // there. A file grant of the very path, or the containing folder being a mere entry of
            // a granted folder, must not become a whole new tree.
            std::string parent;
            for (size_t i = 0; i + 1 < names.size(); ++i) {
                parent += '/';
                parent += names[i];
            }
            if (admits_new_entries(scope, parent.empty() ? "/" : parent))
                return {};
        }
    }
    return git_fail(GitError::NotGiven, std::string(shown));
}

} // namespace vantle::git
