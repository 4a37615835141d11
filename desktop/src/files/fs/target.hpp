#pragma once
// The paths of the file-system plugin: how a path named by a call becomes the file that is
// touched, and the scope check in between.
//
// A call names a path that is absolute, or relative to a base folder it names. The path is
// joined and normalised without touching the disk, then checked in both its named and its
// canonical form (`shell::check_fs_path`). The file is then reached by the canonical path with
// every link refused (openat2 with RESOLVE_NO_SYMLINKS), so a link put in place after the check
// makes the call fail instead of leading it elsewhere.

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "shell/files/file_scope.hpp"
#include "shell/files/paths.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantle::files::fs {

// The lists that decide one call: its plugin's global scope, the command scopes of its grants,
// the run-time file-access scope and the resolver of the path variables. Borrowed.
struct Scope {
    const shell::ScopeLists* global = nullptr;
    std::span<const shell::ScopeLists* const> commands;
    const shell::FileScope& runtime;
    shell::ResolveVariable resolve;
    // Runs after a path passed the check and before it is opened; tests put a link in place here.
    std::function<void(const std::filesystem::path& canonical)> after_check;
    // Runs after a recursive removal checked its whole tree and before it removes anything;
    // tests change the tree here.
    std::function<void()> after_tree_check;
};

// The path of a call: `path` when absolute, else joined to the base folder. Fails for a relative
// path without a base folder and for a base folder that this system does not have.
base::Result<std::filesystem::path> call_path(std::string_view path, std::optional<shell::BaseDirectory> base,
                                              std::string_view app_id);

// Whether the call acts on what a final link leads to, or on the link itself (lstat, remove,
// rename).
enum class LastLink { follow, keep };

// Checks `path` (as joined by `call_path`) and gives the path to act on: its canonical form, or
// for LastLink::keep its canonical folder joined with its last name, so that a link is acted on
// itself and only its own place needs the scope. The refusal is "forbidden path: <path>".
base::Result<std::filesystem::path> checked_path(const Scope& scope, const std::filesystem::path& path,
                                                 LastLink last = LastLink::follow);

// openat2 from the root with RESOLVE_NO_SYMLINKS: a link anywhere on `canonical` fails the open.
base::Result<base::UniqueFd> open_no_links(const std::filesystem::path& canonical, int flags,
                                           mode_t mode = 0);

// The open parent folder of `canonical` (O_PATH) and its last name.
struct Parent {
    base::UniqueFd folder;
    std::string name;
};
base::Result<Parent> open_parent(const std::filesystem::path& canonical);

} // namespace vantle::files::fs
