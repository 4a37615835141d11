#pragma once
// The folder a git command works in, as an input of the road. Its path argument is decoded with
// the others; once every argument is decoded and the window rule holds (only the editor reaches
// git folders), the path is checked, as a design folder's (DesignFolder: check_design_path) or
// as any whole path (WholeFolder: check_whole_path), and then its grant as decoded
// (check_folder_grant). The body then runs the work on the blocking thread and returns its
// result; a failure answers through git_error_answer.
//
// A work that throws or panics is answered by the dispatcher, through `git_options`, as Io:
// "Could not read or write the folder: task N panicked with message ...".
//
//   commands::add(dispatcher, "git_status",
//                 [](commands::Call&, DesignFolder dir) { return compact_answer(status_task(dir.git())); },
//                 git_options());

#include "commands/road.hpp"
#include "git/git_call.hpp"
#include "shell/files/file_scope.hpp"

#include <string>

namespace vantle::git {

enum class FolderPath { Design, Whole };

// What a work reaches besides its path, found when the input is settled.
struct FolderAccess {
    shell::FileScope* scope = nullptr;
    GitFolders* folders = nullptr;
    shell::EventEmitter* events = nullptr;
    base::runtime::Runtime* runtime = nullptr;
};

// The scope a git command checks when the application registers no file-access scope: nothing
// is granted, so nothing is ever added to it. The git area installs it.
struct NoGrants {
    shell::FileScope scope;
};

// The checks in their order: the path, then its grant; libgit2 is ready once they pass.
base::Result<FolderAccess> check_folder(commands::Call& call, const std::string& path, FolderPath check);

template <FolderPath Check> class CheckedFolder {
  public:
    explicit CheckedFolder(std::string path) : m_path(std::move(path)) {}

    // The path argument, as decoded.
    const std::string& path() const { return m_path; }
    // What the work reaches; it refers to this folder's path, so it lives no longer than it.
    GitCall git() const {
        return {m_path, *m_access.scope, *m_access.folders, *m_access.events, *m_access.runtime};
    }

    base::Result<void> settle(commands::Call& call) {
        m_access = TRY(check_folder(call, m_path, Check));
        return {};
    }

  private:
    std::string m_path;
    FolderAccess m_access;
};

using DesignFolder = CheckedFolder<FolderPath::Design>;
using WholeFolder = CheckedFolder<FolderPath::Whole>;

// The work's JSON as the answer's compact text (keys in the records' order).
base::Result<commands::JsonText> compact_answer(base::Result<OrderedJson> value);

// Every git body is installed with these: failures answer through git_error_answer, and a failed
// work is answered as Io carrying the runtime's text, with the task's own id.
commands::AddOptions git_options();

} // namespace vantle::git

namespace vantle::commands {

template <git::FolderPath Check> struct Input<git::CheckedFolder<Check>> {
    static constexpr size_t arguments = 1;
    static constexpr bool optional = false;
    static base::Result<git::CheckedFolder<Check>> take(Call&, const Args& args,
                                                        std::span<const ArgSpec> keys) {
        return git::CheckedFolder<Check>(TRY(args.required<std::string>(keys[0].key)));
    }
    static base::Result<void> settle(Call& call, git::CheckedFolder<Check>& folder) {
        return folder.settle(call);
    }
};

} // namespace vantle::commands
