#include "git/commands.hpp"

#include "commands/dispatcher.hpp"
#include "git/commit.hpp"
#include "git/commit_on_ref.hpp"
#include "git/designs.hpp"
#include "git/git_folders.hpp"
#include "git/identity.hpp"
#include "git/log.hpp"
#include "git/open_init.hpp"
#include "git/place.hpp"
#include "git/read_tree.hpp"
#include "git/remote/commands.hpp"
#include "git/status.hpp"
#include "git/watch.hpp"
#include "git/write_folder.hpp"

namespace vantle::git {

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<GitFolders>();
    register_open_init_commands(dispatcher);
    register_identity_commands(dispatcher);
    register_log_commands(dispatcher);
    register_commit_commands(dispatcher);
    register_status_commands(dispatcher);
    designs::register_designs_commands(dispatcher);
    register_watch_commands(dispatcher);
    register_commit_on_ref_commands(dispatcher);
    register_folder_commands(dispatcher);
    register_place_commands(dispatcher);
    register_read_tree_commands(dispatcher);
    remote::register_remote_commands(dispatcher);
}

} // namespace vantle::git
