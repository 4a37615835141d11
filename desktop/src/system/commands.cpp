/*
 * Answers the system area's commands by name. A handler takes its arguments or the raw body from
 * the Call, asks a function of the area for the result and sends one reply through call.reply(),
 * returning early on failure. The folders and the managed InterfaceZoom and DragOut are looked up
 * at the time of the call, so install needs neither to exist yet. Features this platform lacks are
 * registered too and answer false, null or an error sentence.
 */
#include "system/commands.hpp"

#include "commands/headers.hpp"
#include "commands/panic_record.hpp"
#include "commands/road.hpp"
#include "shell/engine.hpp"
#include "system/drag_out.hpp"
#include "system/environment.hpp"
#include "system/interface_scale.hpp"
#include "system/opener.hpp"

namespace vantle::system {

using commands::Call;

namespace {

// Percent may be anything a uint16_t holds, 0 to 65535; no narrower limit is applied here. Success
// carries no value, so it answers JSON null.
void set_interface_scale_command(Call& call, uint16_t percent) {
    auto set = set_interface_scale(call.services.state.try_get<InterfaceZoom>(), call.services.paths.data_dir,
                                   percent);
    if (!set)
        return call.reply().error_text(set.error().message);
    call.reply().json(nullptr);
}

// A missing data folder and a missing record both answer null, so the caller cannot tell them
// apart.
void take_last_panic_command(Call& call) {
    if (call.services.paths.data_dir.empty())
        return call.reply().json(nullptr);
    auto record = commands::take_last_panic(call.services.paths.data_dir);
    if (!record)
        return call.reply().json(nullptr);
    call.reply().json_text(commands::write_panic_record(*record));
}

// The body holds the drag picture first and the file after it, split by x-icon-length. With 5000
// bytes and a length of 1200, the first 1200 are the picture and the other 3800 the file. A length
// that is absent or no number becomes nullopt, which drag_out_file refuses.
void drag_out_file_command(Call& call) {
    auto* raw = std::get_if<shell::RawBody>(&call.request.payload);
    if (!raw)
        return call.reply().error_text(drag_out::drag_out_error(drag_out::DragOutError::RawBody).message);
    auto length_text = commands::header_text(call.request, "x-icon-length");
    auto outcome = drag_out::drag_out_file(
        raw->bytes, commands::header_text(call.request, "x-file-name"),
        length_text ? commands::parse_header_u64(*length_text) : std::nullopt, call.services.paths.cache_dir,
        call.label(), call.services.state.try_get<drag_out::DragOut>());
    if (!outcome)
        return call.reply().error_text(outcome.error().message);
    call.reply().json(nullptr);
}

// 67,108,864 bytes; a body of exactly that size still passes, since the check refuses only larger
// ones.
constexpr size_t max_background_image = 64 * 1024 * 1024;

// No path succeeds: the checks only decide which sentence the caller gets, and an acceptable image
// ends at the last one.
void image_remove_background(Call& call) {
    auto* raw = std::get_if<shell::RawBody>(&call.request.payload);
    if (!raw)
        return call.reply().error_text("image_remove_background needs a raw request body");
    if (raw->bytes.empty())
        return call.reply().error_text("the image is empty");
    if (raw->bytes.size() > max_background_image)
        return call.reply().error_text("the image is too large to remove its background here");
    call.reply().error_text("this Mac cannot remove backgrounds");
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState&) {
    commands::add(dispatcher, "set_interface_scale", set_interface_scale_command);
    commands::add(dispatcher, "take_last_panic", take_last_panic_command);
    // Background removal needs a desktop service this platform lacks.
    commands::add(dispatcher, "image_remove_background_available",
                  [](Call& call) { call.reply().json(false); });
    // The environment is asked on each call, not once at registration.
    commands::add(dispatcher, "sharing_disabled_by_env",
                  [](Call& call) { call.reply().json(sharing_disabled_by_env()); });
    commands::add(dispatcher, "drag_out_file", drag_out_file_command);
    // The desktop services these stand for do not exist here; the sentences are the editor's.
    commands::add(dispatcher, "image_remove_background", image_remove_background);
    commands::add(dispatcher, "screen_color_sample",
                  [](Call& call) { call.reply().error_text("this system has no colour sampler"); });
    commands::add(dispatcher, "sf_symbols_catalogue", [](Call& call) { call.reply().json(nullptr); });
    commands::add(dispatcher, "webview_version",
                  [](Call& call) { call.reply().json(shell::engine_version_text()); });
    commands::add(dispatcher, "open_external_url", [](Call& call, std::string url) {
        if (auto opened = open_external_link(url); !opened)
            return call.reply().error_text(opened.error().message);
        call.reply().json(nullptr);
    });
    // This system renders no symbol images; the request is decoded and not used.
    commands::add(dispatcher, "sf_symbols_render",
                  [](Call& call, std::string) { call.reply().json(nullptr); });
}

} // namespace vantle::system
