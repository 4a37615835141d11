/*
 * Puts together the core that commands run on: the managed states, the events, the paths and the
 * dispatcher. The services are built from these members first, then the constructor body fills the
 * state registry and registers the commands last.
 */
#include "app_core.hpp"

#include "base/runtime.hpp"
#include "credentials/oauth_loopback.hpp"
#include "files/grants.hpp"
#include "git/git_folders.hpp"
#include "host/host_processes.hpp"
#include "host/permission/permissions.hpp"
#include "launch/pending.hpp"
#include "menu/native_menu_state.hpp"
#include "network/nearby.hpp"
#include "network/proxy_http_requests.hpp"

namespace vantle {

// A state that commands take by type needs a line here, or they answer with the "state not
// managed" failure. All but the capabilities start out default-constructed.
void register_managed_states(shell::ManagedState& state, const capabilities::DesktopCapabilities& caps) {
    state.emplace<capabilities::DesktopCapabilities>(caps);
    state.emplace<launch::PendingOpen>();
    state.emplace<network::ProxyHttpRequests>();
    state.emplace<credentials::ChatGPTOAuthLoopback>();
    state.emplace<network::Nearby>();
    state.emplace<launch::PendingRooms>();
    state.emplace<menu::NativeMenuState>();
    state.emplace<launch::PendingCloudLinks>();
    state.emplace<host::HostProcesses>();
    state.emplace<files::grants::FileGrants>();
    state.emplace<git::GitFolders>();
    state.emplace<host::permission::Permissions>();
}

AppCore::AppCore(AppCoreOptions options)
    : m_paths(shell::Paths::resolve(APP_ID)), m_services{m_state, m_events, m_paths,
                                                         options.runtime ? *options.runtime
                                                                         : base::runtime::Runtime::global(),
                                                         std::move(options.run_on_main)},
      m_dispatcher(m_services) {
    m_events.set_target(options.events);
    // A caller may share its own file scope; without one a fresh scope is made, so the registry
    // gets a scope either way.
    m_state.manage(options.file_scope ? std::move(options.file_scope) : std::make_shared<shell::FileScope>());
    register_managed_states(m_state, options.capabilities);
    commands::register_all_commands(m_dispatcher);
}

} // namespace vantle
