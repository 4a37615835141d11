#include "app/plugins.hpp"

#include "app/run_events.hpp"
#include "base/text.hpp"
#include "commands/capabilities.hpp"
#include "commands/module.hpp"
#include "files/commands.hpp"
#include "plugins/commands.hpp"
#include "system/commands.hpp"
#include "updates/commands.hpp"
#include "updates/updater.hpp"
#include "window/commands.hpp"

namespace vantle::app {

void install_plugins(shell::PluginRegistry& registry, commands::Services& services,
                     const PluginOptions& options) {
    // The core modules are part of the shell and come first. The other plugins follow in
    // start-up order: updater (self-update only), single instance, deep link, then opener,
    // dialog, clipboard-manager, fs, shell, notification, process and os.
    plugins::install_core_modules(registry, services, options.app);
    window::install_window_module(registry, services);
    window::install_webview_module(registry, services);
    plugins::install_image_module(registry, services, options.app.identifier);
    window::install_menu_module(registry, services);
    window::install_tray_module(registry, services);

    auto& update = services.state.get<updates::UpdateSettings>();
    if (options.probe)
        update.plain_http = base::curl::PlainHttp::LoopbackOnly;
    if (options.update_endpoint)
        update.endpoint = base::text::trim(*options.update_endpoint);
    if (options.update_pubkey)
        update.pubkey = base::text::trim(*options.update_pubkey);
    const auto* caps = services.state.try_get<commands::DesktopCapabilities>();
    if (caps && caps->self_update && !update.endpoint.empty() && !update.pubkey.empty())
        updates::install_plugin(registry, services);
    system::install_opener(registry, services);
    if (options.display) {
        plugins::install_dialog(registry, services);
        plugins::install_clipboard(registry, services);
    }
    files::install_fs(registry, services, options.app.identifier);
    // No capability names shell or os, so the permission table refuses their keys before either
    // is looked up; they are here by name only.
    commands::add_module(registry, services, {.name = "shell"});
    plugins::install_notification(registry, services);
    plugins::install_process(registry, services, [] { return replace_process(restart_program()); });
    commands::add_module(registry, services, {.name = "os"});
}

} // namespace vantle::app
