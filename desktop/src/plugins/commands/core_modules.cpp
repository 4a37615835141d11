#include "plugins/commands/core_modules.hpp"

#include "commands/road.hpp"
#include "plugins/commands/module.hpp"
#include "shell/events.hpp"
#include "shell/page.hpp"
#include "shell/paths.hpp"
#include "shell/posix_path.hpp"
#include "shell/resources.hpp"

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

// Answers with the refusal of a name that may not name an event; true when it did.
bool refused_event(Call& call, const std::string& event) {
    if (auto refusal = shell::refuse_event_name(event)) {
        call.reply().error_text(*refusal);
        return true;
    }
    return false;
}

void install_event(commands::Dispatcher& d) {
    commands::add(d, "emit", [](Call& call, std::string event, std::optional<Json> payload) {
        if (refused_event(call, event))
            return;
        call.services.events.emit(event, payload.value_or(Json()));
        call.reply().json(nullptr);
    });
    commands::add(d, "emit_to",
                  [](Call& call, std::string target, std::string event, std::optional<Json> payload) {
                      if (refused_event(call, event))
                          return;
                      call.services.events.emit_to(target, event, payload.value_or(Json()));
                      call.reply().json(nullptr);
                  });
    commands::add(d, "listen", [](Call& call, std::string event, shell::Channel handler) {
        if (refused_event(call, event))
            return;
        if (shell::PageState* page = call.page())
            call.reply().json(page->listeners.listen(std::move(event), std::move(handler)));
    });
    commands::add(d, "unlisten", [](Call& call, std::string event, uint32_t id) {
        // A listener that is already gone is no failure: the page only wants it gone.
        if (shell::PageState* page = call.page()) {
            page->listeners.unlisten(event, id);
            call.reply().json(nullptr);
        }
    });
}

std::string current_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string("/") : folder.string();
}

void install_path(commands::Dispatcher& d, std::string app_id) {
    namespace posix = shell::posix_path;
    commands::add(d, "basename", [](Call& call, std::string path, std::optional<std::string> ext) {
        call.reply().json(ext ? posix::basename(path, *ext) : posix::basename(path));
    });
    commands::add(d, "dirname",
                  [](Call& call, std::string path) { call.reply().json(posix::dirname(path)); });
    commands::add(d, "extname",
                  [](Call& call, std::string path) { call.reply().json(posix::extname(path)); });
    commands::add(d, "is_absolute",
                  [](Call& call, std::string path) { call.reply().json(posix::is_absolute(path)); });
    commands::add(d, "normalize",
                  [](Call& call, std::string path) { call.reply().json(posix::normalize(path)); });
    commands::add(d, "join",
                  [](Call& call, std::vector<std::string> paths) { call.reply().json(posix::join(paths)); });
    commands::add(d, "resolve", [](Call& call, std::vector<std::string> paths) {
        call.reply().json(posix::resolve(paths, current_folder()));
    });
    commands::add(d, "resolve_directory",
                  [app_id](Call& call, shell::BaseDirectory directory, std::optional<std::string> path) {
                      auto folder = shell::base_directory(directory, app_id);
                      if (!folder)
                          return call.reply().error_text("unknown path");
                      if (!path)
                          return call.reply().json(*folder);
                      const std::string parts[] = {*folder, *path};
                      call.reply().json(posix::join(parts));
                  });
}

void install_app(commands::Dispatcher& d, const AppInfo& app) {
    commands::add(d, "identifier", [id = app.identifier](Call& call) { call.reply().json(id); });
    commands::add(d, "name", [name = app.name](Call& call) { call.reply().json(name); });
    commands::add(d, "version", [version = app.version](Call& call) { call.reply().json(version); });
    commands::add(d, "shell_version", [](Call& call) { call.reply().json(SHELL_VERSION); });
    commands::add(d, "supports_multiple_windows", [](Call& call) { call.reply().json(true); });
    commands::add(d, "bundle_type", [](Call& call) {
        auto type = bundle_type();
        call.reply().json(type ? Json(*type) : Json());
    });
    // Listeners of application run events exist only on other platforms.
    commands::add(d, "register_listener", [](Call& call) { call.reply().json(nullptr); });
    commands::add(d, "remove_listener", [](Call& call) { call.reply().json(nullptr); });
}

void install_resources(commands::Dispatcher& d) {
    commands::add(d, "close", [](Call& call, uint32_t rid) {
        shell::PageState* page = call.page();
        if (!page)
            return;
        if (auto closed = page->resources.close(rid); !closed)
            return call.reply().error_text(closed.error().message);
        call.reply().json(nullptr);
    });
}

} // namespace

std::optional<std::string> bundle_type() {
    const char* image = std::getenv("APPIMAGE");
    const char* dir = std::getenv("APPDIR");
    if (image && *image && dir && *dir)
        return "appimage";
    return std::nullopt;
}

void install_core_modules(shell::PluginRegistry& registry, commands::Services& services, const AppInfo& app) {
    add_module(registry, services, {"event", EVENT_ROWS, install_event});
    add_module(registry, services,
               {"path", PATH_ROWS, [id = app.identifier](commands::Dispatcher& d) { install_path(d, id); }});
    add_module(registry, services,
               {"app", APP_ROWS, [app](commands::Dispatcher& d) { install_app(d, app); }});
    add_module(registry, services, {"resources", RESOURCES_ROWS, install_resources});
}

} // namespace vantle::plugins
