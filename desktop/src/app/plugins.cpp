#include "app/plugins.hpp"

#include "app/run_events.hpp"
#include "base/text.hpp"
#include "commands/capabilities.hpp"
#include "plugins/commands/clipboard.hpp"
#include "plugins/commands/dialog.hpp"
#include "plugins/commands/fs.hpp"
#include "plugins/commands/image.hpp"
#include "plugins/commands/menu_module.hpp"
#include "plugins/commands/module.hpp"
#include "plugins/commands/notification.hpp"
#include "plugins/commands/opener.hpp"
#include "plugins/commands/process.hpp"
#include "plugins/commands/tray_module.hpp"
#include "plugins/commands/webview.hpp"
#include "plugins/commands/window.hpp"
#include "updates/commands.hpp"
#include "updates/updater.hpp"

namespace vantle::app {

void install_plugins(shell::PluginRegistry& registry, commands::Services& services,
                     const PluginOptions& options) {
    // The core modules are part of the shell and come first. The other plugins follow in
    // start-up order: updater (self-update only), single instance, deep link, then opener,
    // dialog, clipboard-manager, fs, shell, notification, process and os.
    plugins::install_core_modules(registry, services, options.app);
    plugins::install_window_module(registry, services);
    plugins::install_webview_module(registry, services);
    plugins::install_image_module(registry, services, options.app.identifier);
    plugins::install_menu_module(registry, services);
    plugins::install_tray_module(registry, services);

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
    plugins::install_opener(registry, services);
    if (options.display) {
        plugins::install_dialog(registry, services);
        plugins::install_clipboard(registry, services);
    }
    plugins::install_fs(registry, services, options.app.identifier);
    // No capability names shell or os, so the permission table refuses their keys before either
    // is looked up; they are here by name only.
    plugins::add_module(registry, services, {.name = "shell"});
    plugins::install_notification(registry, services);
    plugins::install_process(registry, services, [] { return replace_process(restart_program()); });
    plugins::add_module(registry, services, {.name = "os"});
}

} // namespace vantle::app
