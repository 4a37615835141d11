#pragma once
// What a git command's work reaches once its path has passed the checks: the path as the editor
// passed it, the file-access scope, the design folders' shared state, the events emitter and the
// runtime. The work runs on a blocking thread and answers compact JSON or a failure of a
// GitError kind.
//
//   base::Result<OrderedJson> status_task(const GitCall& call) {
//       OpenedFolder opened = TRY(open_folder(call));
//       // With the folder lock, for the works that take it:
//       auto state = call.folders.entry(opened.folder);
//       std::lock_guard guard(state->lock);
//       ...
//   }
//
// Declare the OpenedFolder before the lock guard, so the lock is released before the repository.

#include "git/git_error.hpp"
#include "git/git_folders.hpp"
#include "git/repository.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace shell {
class EventEmitter;
class FileScope;
} // namespace shell

namespace base::runtime {
class Runtime;
}

namespace vantle::git {

// Replies keep their keys in the order the records list them.
using OrderedJson = nlohmann::ordered_json;

struct GitCall {
    const std::string& path; // the path argument, as decoded
    shell::FileScope& scope; // what the editor was given; git_place adds to it
    GitFolders& folders;
    shell::EventEmitter& events;
    base::runtime::Runtime& runtime; // the blocking pool a work may spread onto
};

// open_folder_repository on the call's path, then the grant checked again on the resolved folder
// (NotGiven carrying the path as decoded), so a link swapped in after the first check cannot
// lead the command outside what was granted.
base::Result<OpenedFolder> open_folder(const GitCall& call);

// Compact JSON text; text that is not UTF-8 never reaches a reply (it is replaced).
std::string compact(const OrderedJson& value);

} // namespace vantle::git
