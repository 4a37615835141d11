#include "system/commands.hpp"

#include "commands/panic_record.hpp"
#include "commands/road.hpp"
#include "shell/engine.hpp"
#include "system/environment.hpp"
#include "system/interface_scale.hpp"

namespace vantle::system {

using commands::Call;

namespace {

void set_interface_scale_command(Call& call, uint16_t percent) {
    auto set = set_interface_scale(call.services.state.try_get<InterfaceZoom>(), call.services.paths.data_dir,
                                   percent);
    if (!set)
        return call.reply().error_text(set.error().message);
    call.reply().json(nullptr);
}

void take_last_panic_command(Call& call) {
    if (call.services.paths.data_dir.empty())
        return call.reply().json(nullptr);
    auto record = commands::take_last_panic(call.services.paths.data_dir);
    if (!record)
        return call.reply().json(nullptr);
    call.reply().json_text(commands::write_panic_record(*record));
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState&) {
    commands::add(dispatcher, "set_interface_scale", set_interface_scale_command);
    commands::add(dispatcher, "take_last_panic", take_last_panic_command);
    // Background removal needs a desktop service this platform lacks.
    commands::add(dispatcher, "image_remove_background_available",
                  [](Call& call) { call.reply().json(false); });
    commands::add(dispatcher, "sharing_disabled_by_env",
                  [](Call& call) { call.reply().json(sharing_disabled_by_env()); });
    commands::add(dispatcher, "webview_version",
                  [](Call& call) { call.reply().json(shell::engine_version_text()); });
}

} // namespace vantle::system
