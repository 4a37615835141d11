/*
 * Registers the event, path, app and resources modules, each as a table of rows paired with a
 * function that installs one body per row. Arguments reach a body already decoded to its parameter
 * types, and the body returns either a value or a failure that becomes the page's error. Listeners
 * and resources belong to the calling page, so those bodies look the page up first and fail
 * without one, while emitting goes through the shared event service. The path and app bodies work
 * from their arguments, copied application data and the process's surroundings.
 */
#include "plugins/commands.hpp"

#include "commands/base_directory.hpp"
#include "commands/module.hpp"
#include "commands/road.hpp"
#include "shell/channel/events.hpp"
#include "shell/channel/page.hpp"
#include "shell/channel/resources.hpp"
#include "shell/files/paths.hpp"
#include "shell/files/posix_path.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vantle::plugins {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

namespace {

// Rows by the bare command name; every core command answers at once on the main thread and
// belongs to every window the permission table admits.
constexpr CommandSpec EVENT_ROWS[] = {
    {"emit", {{{"event", "string", false}, {"payload", "any", true}}}, {}, Kind::Now, WindowRule::Any},
    {"emit_to",
     {{{"target", "string", false}, {"event", "string", false}, {"payload", "any", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"listen", {{{"event", "string", false}, {"handler", "channel", false}}}, {}, Kind::Now, WindowRule::Any},
    {"unlisten", {{{"event", "string", false}, {"id", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
};

// A row lists its arguments in the order the body takes them, and an argument flagged true is a
// std::optional parameter there. The two sides change together: `ext` is flagged true here and is
// optional in the basename body.
constexpr CommandSpec PATH_ROWS[] = {
    {"basename", {{{"path", "string", false}, {"ext", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"dirname", {{{"path", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"extname", {{{"path", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"is_absolute", {{{"path", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"join", {{{"paths", "string[]", false}}}, {}, Kind::Now, WindowRule::Any},
    {"normalize", {{{"path", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"resolve", {{{"paths", "string[]", false}}}, {}, Kind::Now, WindowRule::Any},
    {"resolve_directory",
     {{{"directory", "BaseDirectory", false}, {"path", "string", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
};

constexpr CommandSpec APP_ROWS[] = {
    {"bundle_type", {}, {}, Kind::Now, WindowRule::Any},
    {"identifier", {}, {}, Kind::Now, WindowRule::Any},
    {"name", {}, {}, Kind::Now, WindowRule::Any},
    {"register_listener", {}, {}, Kind::Now, WindowRule::Any},
    {"remove_listener", {}, {}, Kind::Now, WindowRule::Any},
    {"shell_version", {}, {}, Kind::Now, WindowRule::Any},
    {"supports_multiple_windows", {}, {}, Kind::Now, WindowRule::Any},
    {"version", {}, {}, Kind::Now, WindowRule::Any},
};

constexpr CommandSpec RESOURCES_ROWS[] = {
    {"close", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
};

// The version of the shell's plugin interface that pages talk to.
constexpr std::string_view SHELL_VERSION = "1.0.0";

// The refusal of a name that may not name an event.
base::Result<void> event_name(const std::string& event) {
    // The shell gives a refusal text for a bad name and nothing for a good one, so a value here
    // means failure.
    if (auto refusal = shell::refuse_event_name(event))
        return base::fail(*refusal);
    return {};
}

void install_event(commands::Dispatcher& d) {
    // The name is checked before anything is sent, so a refused event reaches no listener. A call
    // without a payload emits JSON null.
    commands::add(d, "emit",
                  [](Call& call, std::string event, std::optional<Json> payload) -> base::Result<void> {
                      TRY(event_name(event));
                      call.services.events.emit(event, payload.value_or(Json()));
                      return {};
                  });
    commands::add(d, "emit_to",
                  [](Call& call, std::string target, std::string event,
                     std::optional<Json> payload) -> base::Result<void> {
                      TRY(event_name(event));
                      call.services.events.emit_to(target, event, payload.value_or(Json()));
                      return {};
                  });
    // The handler is taken by reference: the road holds the channel until the call is answered,
    // so a refused call's answer comes before its channel ends.
    commands::add(d, "listen",
                  [](Call& call, std::string event, const shell::Channel& handler) -> base::Result<uint32_t> {
                      TRY(event_name(event));
                      // The listener is kept with the calling page, and the number returned is the
                      // id that the page later hands to unlisten.
                      return TRY(call.caller_page())->listeners.listen(std::move(event), handler);
                  });
    commands::add(d, "unlisten", [](Call& call, std::string event, uint32_t id) -> base::Result<void> {
        // A listener that is already gone is no failure: the page only wants it gone.
        TRY(call.caller_page())->listeners.unlisten(event, id);
        return {};
    });
}

// Uses the error_code form, which does not throw when the working directory cannot be read, for
// example because it was deleted. The root then stands in, so resolve still has an absolute
// starting point.
std::string current_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string("/") : folder.string();
}

void install_path(commands::Dispatcher& d, std::string app_id) {
    namespace posix = shell::posix_path;
    commands::add(d, "basename", [](Call&, std::string path, std::optional<std::string> ext) {
        return ext ? posix::basename(path, *ext) : posix::basename(path);
    });
    commands::add(d, "dirname", [](Call&, std::string path) { return posix::dirname(path); });
    commands::add(d, "extname", [](Call&, std::string path) { return posix::extname(path); });
    commands::add(d, "is_absolute", [](Call&, std::string path) { return posix::is_absolute(path); });
    commands::add(d, "normalize", [](Call&, std::string path) { return posix::normalize(path); });
    commands::add(d, "join", [](Call&, std::vector<std::string> paths) { return posix::join(paths); });
    // The working directory is read anew on each call, so a change of directory during the run
    // takes effect here.
    commands::add(d, "resolve", [](Call&, std::vector<std::string> paths) {
        return posix::resolve(paths, current_folder());
    });
    commands::add(d, "resolve_directory",
                  [app_id](Call&, shell::BaseDirectory directory,
                           std::optional<std::string> path) -> base::Result<std::string> {
                      auto folder = shell::base_directory(directory, app_id);
                      // There are three outcomes: a directory the shell cannot place is a failure,
                      // a call without a path gets the folder exactly as the shell gave it, and a
                      // call with one gets both joined. For the folder "/home/u/.config" and the
                      // path "a/b.json", join receives those two parts in that order.
                      if (!folder)
                          return base::fail("unknown path");
                      if (!path)
                          return *folder;
                      const std::string parts[] = {*folder, *path};
                      return posix::join(parts);
                  });
}

void install_app(commands::Dispatcher& d, const AppInfo& app) {
    // Each closure captures its own copy of the string, so the bodies do not depend on how long
    // the AppInfo passed in lives.
    commands::add(d, "identifier", [id = app.identifier](Call&) { return id; });
    commands::add(d, "name", [name = app.name](Call&) { return name; });
    commands::add(d, "version", [version = app.version](Call&) { return version; });
    commands::add(d, "shell_version", [](Call&) { return Json(SHELL_VERSION); });
    commands::add(d, "supports_multiple_windows", [](Call&) { return true; });
    commands::add(d, "bundle_type", [](Call&) {
        auto type = bundle_type();
        // A page sees JSON null, not an error, when the program does not run from an AppImage.
        return type ? Json(*type) : Json();
    });
    // Listeners of application run events exist only on other platforms.
    commands::add(d, "register_listener", [](Call&) { return Json(); });
    commands::add(d, "remove_listener", [](Call&) { return Json(); });
}

void install_resources(commands::Dispatcher& d) {
    // The id is looked up among the calling page's own objects, so one page cannot close
    // another's. The same table holds the file handles and watches that the fs plugin's open and
    // watch add, and this is how a page releases a file. Unlike unlisten, a failure is passed on
    // to the page.
    commands::add(d, "close", [](Call& call, uint32_t rid) -> base::Result<void> {
        return TRY(call.caller_page())->resources.close(rid);
    });
}

} // namespace

std::optional<std::string> bundle_type() {
    const char* image = std::getenv("APPIMAGE");
    const char* dir = std::getenv("APPDIR");
    // A variable that is set but empty counts as unset: APPIMAGE="" with a valid APPDIR gives
    // none.
    if (image && *image && dir && *dir)
        return "appimage";
    return std::nullopt;
}

void install_core_modules(shell::PluginRegistry& registry, commands::Services& services, const AppInfo& app) {
    commands::add_module(registry, services, {"event", EVENT_ROWS, install_event});
    commands::add_module(
        registry, services,
        {"path", PATH_ROWS, [id = app.identifier](commands::Dispatcher& d) { install_path(d, id); }});
    // The whole AppInfo is copied into the closure, so the installer works whenever it is run,
    // even after the caller's object is gone. The path module above needs only the identifier and
    // copies just that.
    commands::add_module(registry, services,
                         {"app", APP_ROWS, [app](commands::Dispatcher& d) { install_app(d, app); }});
    commands::add_module(registry, services, {"resources", RESOURCES_ROWS, install_resources});
}

} // namespace vantle::plugins
