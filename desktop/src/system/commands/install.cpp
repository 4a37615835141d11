/*
 * Registers system commands whose handlers return their answer, as a plain value, a Json, a Reply
 * or a base::Result, instead of sending it themselves. Headers and the raw body arrive as typed
 * parameters, and the folders and DragOut come from call.services during the call. Failures are
 * returned as errors.
 */
#include "system/commands.hpp"

#include "commands/panic_record.hpp"
#include "commands/road.hpp"
#include "shell/platform/engine.hpp"
#include "system/drag_out.hpp"
#include "system/environment.hpp"
#include "system/opener.hpp"

namespace vantle::system {

using commands::Call;
using commands::Json;

namespace {

// The return type is Reply because the paths differ in kind: Json for null when there is no folder
// or no record, JsonText for the record that write_panic_record has already serialised.
commands::Reply take_last_panic_command(Call& call) {
    if (call.services.paths.data_dir.empty())
        return Json(nullptr);
    auto record = commands::take_last_panic(call.services.paths.data_dir);
    if (!record)
        return Json(nullptr);
    return commands::JsonText{commands::write_panic_record(*record)};
}

// Only the body is checked here. Both headers go on as optionals, so a missing name or length is
// refused by drag_out_file with its own sentence, after the body check.
base::Result<void> drag_out_file_command(Call& call, commands::Header<std::string> file_name,
                                         commands::Header<uint64_t> icon_length, commands::Body body) {
    if (!body)
        return std::unexpected(drag_out::drag_out_error(drag_out::DragOutError::RawBody));
    return drag_out::drag_out_file(*body, file_name.optional(), icon_length.optional(),
                                   call.services.paths.cache_dir, call.label(),
                                   call.services.state.try_get<drag_out::DragOut>());
}

// The limit is inclusive: 67,108,864 bytes pass and one more is refused.
constexpr size_t max_background_image = 64 * 1024 * 1024;

// Body kind, emptiness and size are tested in that order, so the test for a body must stay ahead
// of the two that dereference it.
base::Result<void> image_remove_background(Call&, commands::Body body) {
    if (!body)
        return base::fail("image_remove_background needs a raw request body");
    if (body->empty())
        return base::fail("the image is empty");
    if (body->size() > max_background_image)
        return base::fail("the image is too large to remove its background here");
    return base::fail("this Mac cannot remove backgrounds");
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState&) {
    commands::add(dispatcher, "take_last_panic", take_last_panic_command);
    // Background removal needs a desktop service this platform lacks.
    commands::add(dispatcher, "image_remove_background_available", [](Call&) { return false; });
    commands::add(dispatcher, "sharing_disabled_by_env", [](Call&) { return sharing_disabled_by_env(); });
    commands::add(dispatcher, "drag_out_file", drag_out_file_command);
    // The desktop services these stand for do not exist here; the sentences are the editor's.
    commands::add(dispatcher, "image_remove_background", image_remove_background);
    // The written return type makes this a base::Result<void> like the named handlers, whatever
    // type base::fail itself has.
    commands::add(dispatcher, "screen_color_sample", [](Call&) -> base::Result<void> {
        return base::fail("this system has no colour sampler");
    });
    commands::add(dispatcher, "sf_symbols_catalogue", [](Call&) { return Json(nullptr); });
    commands::add(dispatcher, "webview_version", [](Call&) { return shell::engine_version_text(); });
    commands::add(dispatcher, "open_external_url",
                  [](Call&, std::string url) { return open_external_link(url); });
    // This system renders no symbol images; the request is decoded and not used.
    commands::add(dispatcher, "sf_symbols_render", [](Call&, std::string) { return Json(nullptr); });
}

} // namespace vantle::system
