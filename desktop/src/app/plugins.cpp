#include "app/plugins.hpp"

#include "plugins/commands/webview.hpp"
#include "plugins/commands/window.hpp"

namespace vantle::app {

void install_plugins(shell::PluginRegistry& registry, commands::Services& services,
                     const PluginOptions& options) {
    // The core modules are part of the shell and come first. The other plugins follow in
    // start-up order: updater (self-update only), single instance, deep link, then opener,
    // dialog, clipboard-manager, fs, shell, notification, process and os.
    plugins::install_core_modules(registry, services, options.app);
    plugins::install_window_module(registry, services);
    plugins::install_webview_module(registry, services);
}

} // namespace vantle::app
