/*
 * Answers the page's requests to check for, download and install an update. A check stores the
 * offered Update in the calling page's resources and returns its rid; the download and install
 * commands get that same Update back as a HeldUpdate. The Update's DownloadedRelease carries the
 * verified file from a separate download to a later install, while download_and_install passes the
 * file straight on. The build's UpdateSettings, placed in the managed state by install, feed both
 * the application's own check and the plugin's.
 */
#include "updates/commands.hpp"

#include "base/text.hpp"
#include "commands/capabilities.hpp"
#include "commands/module.hpp"
#include "commands/road.hpp"
#include "context/generate_context.hpp"
#include "shell/channel/page.hpp"
#include "shell/channel/resources.hpp"
#include "updates/appimage.hpp"
#include "updates/install.hpp"
#include "updates/updater.hpp"
#include "updates/window.hpp"

#include <fmt/format.h>

#include <memory>

namespace vantle::commands {

// Tags are matched exactly, so "Stable" is an unknown variant, and a value that is not a string is
// refused before its text is read.
template <> struct Reader<updates::UpdateChannel> {
    static base::Result<updates::UpdateChannel> read(const Json& v) {
        if (!v.is_string())
            return std::unexpected(invalid_type(v, "enum UpdateChannel"));
        const auto& tag = v.get_ref<const std::string&>();
        if (tag == "stable")
            return updates::UpdateChannel::Stable;
        if (tag == "nightly")
            return updates::UpdateChannel::Nightly;
        return std::unexpected(unknown_variant(tag, {"stable", "nightly"}));
    }
};

} // namespace vantle::commands

namespace vantle::updates {

using commands::Call;
using Json = nlohmann::json;

namespace {

constexpr const char* NO_SELF_UPDATE = "This build does not update itself";

// The build's own values; a test program replaces them before the plugins are installed.
UpdateSettings build_settings() {
    auto values = commands::build_update_config();
    auto config = context::application_configuration();
    UpdateSettings settings;
    // Trimming turns a value of blanks into an empty one, which check_for_update then treats as no
    // self-update.
    settings.endpoint = base::text::trim(values.endpoint);
    settings.pubkey = base::text::trim(values.pubkey);
    settings.current_version = context::package_information().version.text();
    // Without an "updater" entry, plugin_config keeps its default value.
    if (auto plugin = config.plugins.find("updater"); plugin != config.plugins.end())
        settings.plugin_config = plugin->second;
    return settings;
}

// UpdateMetadata, keys in the editor's order.
std::string metadata_text(uint32_t rid, const Update& update) {
    nlohmann::ordered_json out;
    out["rid"] = rid;
    out["currentVersion"] = update.current_version;
    out["version"] = update.version;
    auto date = update.raw_json.find("pub_date");
    // A pub_date that is missing or not a string becomes null, so the page always finds the key;
    // rawJson still carries the original value.
    out["date"] = date != update.raw_json.end() && date->is_string() ? Json(*date) : Json();
    out["body"] = update.notes ? Json(*update.notes) : Json();
    out["rawJson"] = update.raw_json;
    // Text that is not valid UTF-8 gets replacement characters here; the default handler would
    // throw and lose the whole answer.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Stores an offered update in the caller's page and answers its UpdateMetadata; null for none.
base::Result<commands::Reply> answer_update(Call& call, std::optional<Update> update) {
    if (!update)
        return Json(nullptr);
    // The page is looked up before anything is stored, so a call without one fails and leaves no
    // resource behind.
    shell::PageState* page = TRY(call.caller_page());
    auto shared = std::make_shared<Update>(std::move(*update));
    // The record is attached before the update gets its rid, so every later command that names
    // this rid works on the same record.
    shared->downloaded = std::make_shared<DownloadedRelease>();
    uint32_t rid = page->resources.add(shared);
    return commands::JsonText{metadata_text(rid, *shared)};
}

base::Result<commands::Reply> check_for_update(Call& call, UpdateChannel channel) {
    // The cheap refusals come first: neither the endpoint is parsed nor the feed asked until the
    // build and the channel allow it.
    const auto& settings = call.state<UpdateSettings>();
    // The window rule has refused a build with self-update off; empty build values refuse too.
    if (!call.state<commands::DesktopCapabilities>().self_update || settings.endpoint.empty() ||
        settings.pubkey.empty())
        return base::fail(NO_SELF_UPDATE);
    // Only the stable channel has a feed; nightly builds are not offered through it.
    if (channel == UpdateChannel::Nightly)
        return base::fail("This build has no update feed for that channel");
    auto endpoint = base::url::Url::parse_with_reason(settings.endpoint);
    if (!endpoint)
        return base::fail(endpoint.error().message);
    // should_offer decides in place of the builder's own version rule. The comparator captures the
    // channel by value, so it does not depend on this call's parameter.
    auto updater = TRY(UpdaterBuilder(settings)
                           .endpoints({*endpoint})
                           .version_comparator([channel](const auto& running, const auto& release) {
                               return should_offer(channel, running, release);
                           })
                           .build());
    return answer_update(call, TRY(updater.check()));
}

base::Result<void> open_updater_window(Call& call, std::string title) {
    // The entry is put in the state by install_display. A run without a display has none, and the
    // pointer is then null.
    auto* window = call.services.state.try_get<UpdaterWindow>();
    if (!window || !window->open_or_focus)
        return base::fail("There is no display to open the Software Update window on.");
    return window->open_or_focus(title);
}

// The record of the update's download, made on first use.
DownloadedRelease& downloaded(Update& update) {
    if (!update.downloaded)
        update.downloaded = std::make_shared<DownloadedRelease>();
    return *update.downloaded;
}

// Progress on the page's channel: started {contentLength}, one progress {chunkLength} per piece,
// finished.
DownloadProgress progress_on(shell::Channel channel) {
    // Each callback holds its own copy of the channel, so the result stays usable after this
    // function has returned.
    return DownloadProgress{
        .started =
            [channel](std::optional<uint64_t> length) {
                // The doubled braces are fmt's escape for single ones. A length of 2048 sends
                // {"event":"started","contentLength":2048}; an unknown length is sent as null.
                channel.send_json_text(fmt::format(R"({{"event":"started","contentLength":{}}})",
                                                   length ? std::to_string(*length) : "null"));
            },
        .chunk =
            [channel](size_t length) {
                channel.send_json_text(fmt::format(R"({{"event":"progress","chunkLength":{}}})", length));
            },
        .finished = [channel] { channel.send_json_text(R"({"event":"finished"})"); },
    };
}

base::Result<std::unique_ptr<VerifiedUpdate>> fetch(Call& call, const Update& update,
                                                    shell::Channel on_event) {
    // The folder is chosen afresh for each download, from where the process runs at that moment:
    // beside the AppImage, or in the cache folder when there is none.
    auto folder = TRY(download_folder(running_appimage(), call.services.paths.cache_dir));
    return download_update(update, folder, progress_on(std::move(on_event)));
}

using HeldUpdate = commands::Held<Update>;

base::Result<void> download_only(Call& call, HeldUpdate update, shell::Channel on_event) {
    DownloadedRelease& release = downloaded(*update);
    auto file = TRY(fetch(call, *update, std::move(on_event)));
    // Reached only when the signature has passed. A failed download returns above, so a release
    // kept earlier stays available to install.
    release.keep(std::move(file));
    return {};
}

// The channel is accepted but left unnamed, because the plugin row for install lists onEvent like
// the two download rows.
base::Result<void> install_downloaded(Call&, HeldUpdate update, shell::Channel) {
    DownloadedRelease& release = downloaded(*update);
    // Checked before the file is taken, so a refusal here leaves the kept download in its record.
    auto appimage = running_appimage();
    if (!appimage)
        return base::fail(NOT_AN_APPIMAGE);
    // Taking empties the record. A second install answers that nothing has been downloaded, and
    // after a failed install_over the release has to be downloaded again, since the file goes away
    // with this pointer.
    std::unique_ptr<VerifiedUpdate> file = release.take();
    if (!file)
        return base::fail("The update has not been downloaded yet.");
    return file->install_over(*appimage);
}

base::Result<void> download_and_install(Call& call, HeldUpdate update, shell::Channel on_event) {
    downloaded(*update);
    // Nothing is fetched that could not be installed.
    auto appimage = running_appimage();
    if (!appimage)
        return base::fail(NOT_AN_APPIMAGE);
    // The file is held only by this call and never enters the record, so it is removed on return
    // unless it was installed.
    auto file = TRY(fetch(call, *update, std::move(on_event)));
    return file->install_over(*appimage);
}

// The updater plugin's rows, by the bare command name.
constexpr commands::ArgSpec RID = {"rid", "u32", false};
constexpr commands::ArgSpec ON_EVENT = {"onEvent", "channel", false};
// The names here are the ones install_plugin_bodies registers; a command added or renamed has to
// change in both places. The argument order follows the bodies' parameters after Call.
constexpr commands::CommandSpec PLUGIN_ROWS[] = {
    {"check", {}, {}, commands::Kind::Task, commands::WindowRule::Any},
    {"download", {{RID, ON_EVENT}}, {}, commands::Kind::Task, commands::WindowRule::Any},
    {"download_and_install", {{RID, ON_EVENT}}, {}, commands::Kind::Task, commands::WindowRule::Any},
    {"install", {{RID, ON_EVENT}}, {}, commands::Kind::Task, commands::WindowRule::Any},
};

void install_plugin_bodies(commands::Dispatcher& module) {
    // The plugin's own endpoint list (empty in this configuration) and its default rule.
    commands::add(module, "check", [](Call& call) -> base::Result<commands::Reply> {
        auto updater = TRY(UpdaterBuilder(call.state<UpdateSettings>()).build());
        return answer_update(call, TRY(updater.check()));
    });
    commands::add(module, "download", download_only);
    commands::add(module, "download_and_install", download_and_install);
    commands::add(module, "install", install_downloaded);
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    // check_for_update and the plugin's check both read these settings from the state, so they
    // have to be in place before either command runs.
    state.emplace<UpdateSettings>(build_settings());
    commands::add(dispatcher, "check_for_update", check_for_update);
    commands::add(dispatcher, "open_updater_window", open_updater_window);
}

void install_plugin(shell::PluginRegistry& registry, commands::Services& services) {
    // Ties the rows to their bodies under the module name "updater", the prefix by which the page
    // calls them, as in "plugin:updater|check".
    commands::add_module(registry, services, {"updater", PLUGIN_ROWS, install_plugin_bodies});
}

} // namespace vantle::updates
