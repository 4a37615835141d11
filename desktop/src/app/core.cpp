/*
 * Builds the shared core: the capabilities and the file scope enter the managed state before
 * install_areas runs, so an area's installer can already look them up there.
 */
#include "app/core.hpp"

#include "app/areas.hpp"
#include "base/runtime.hpp"

namespace vantle::app {

AppCore::AppCore(AppCoreOptions options)
    : m_own_runtime(options.runtime ? nullptr : std::make_unique<base::runtime::Runtime>()),
      m_paths(shell::Paths::resolve(APP_ID)), m_services{m_state, m_events, m_paths,
                                                         options.runtime ? *options.runtime : *m_own_runtime,
                                                         std::move(options.run_on_main)},
      m_dispatcher(m_services) {
    m_events.set_target(options.events);
    m_state.manage(options.file_scope ? std::move(options.file_scope) : std::make_shared<shell::FileScope>());
    m_state.emplace<commands::DesktopCapabilities>(options.capabilities);
    install_areas(m_dispatcher, m_state);
}

// Defined here because destroying the owned runtime needs its full type, which the header only
// forward-declares.
AppCore::~AppCore() = default;

} // namespace vantle::app
