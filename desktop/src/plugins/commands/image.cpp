/*
 * Turns raw RGBA, encoded bytes or an image file into an image held for the calling page, and
 * reads it back by id. The three makers pass their decode result to hold(), which stores it and
 * answers the id; rgba and size then receive the stored image through Held. The scope lists are
 * fixed at install time and shared with the from_path body, while the run-time scope is looked up
 * on each call.
 */
#include "plugins/commands.hpp"

#include "commands/module.hpp"
#include "commands/road.hpp"
#include "context/generate_context.hpp"
#include "files/fs/operations.hpp"
#include "shell/channel/page.hpp"
#include "shell/files/file_scope.hpp"
#include "shell/platform/image.hpp"

#include <memory>

namespace vantle::plugins {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

namespace {

// Decoding runs off the main thread: raw bodies and files go to the blocking pool.
constexpr CommandSpec IMAGE_ROWS[] = {
    {"from_bytes", {}, {}, Kind::Raw, WindowRule::Any},
    {"from_path", {{{"path", "string", false}}}, {}, Kind::Task, WindowRule::Any},
    {"new", {}, {{{"x-width", "i64"}, {"x-height", "i64"}}}, Kind::Raw, WindowRule::Any},
    {"rgba", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"size", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
};

// Holds the image in the calling page's resource table and gives its id.
base::Result<shell::ResourceId> hold(Call& call, base::Result<shell::Image> image) {
    // TRY returns the decoder's error here, so a failed decode adds nothing to the page's table.
    shell::Image made = TRY(std::move(image));
    shell::PageState* page = TRY(call.caller_page());
    return page->resources.add(std::make_shared<shell::Image>(std::move(made)));
}

// A missing body becomes an empty string, which is left for the decoders to judge.
std::string bytes_of(commands::Body& body) {
    return body ? std::move(*body) : std::string();
}

void install_bodies(commands::Dispatcher& d, shell::ScopeLists fs_scope, std::string app_id) {
    commands::add(d, "from_bytes", [](Call& call, commands::Body body) {
        return hold(call, shell::decode_image(bytes_of(body)));
    });
    commands::add(d, "new",
                  [](Call& call, commands::Header<int64_t> width, commands::Header<int64_t> height,
                     commands::Body body) -> base::Result<shell::ResourceId> {
                      // Both must be present before they are dereferenced below; their range is
                      // left to image_from_rgba.
                      if (!width || !height)
                          return base::fail("The x-width and x-height headers must hold whole numbers.");
                      return hold(call, shell::image_from_rgba(bytes_of(body), *width, *height));
                  });
    // A file passes the fs check first (the global deny list and the run-time scope, as for
    // stat): a page may not read an image the file scopes keep from it.
    auto scope = std::make_shared<const shell::ScopeLists>(std::move(fs_scope));
    // This body outlives install_bodies, so it owns a copy of app_id and a share of the scope
    // lists.
    commands::add(d, "from_path",
                  [scope, app_id](Call& call, std::string path) -> base::Result<shell::ResourceId> {
                      auto joined = TRY(files::fs::call_path(path, std::nullopt, app_id));
                      // The raw pointer to the lists holds for the whole call because the closure
                      // keeps its shared pointer.
                      files::fs::Scope checks{.global = scope.get(),
                                              .commands = {},
                                              .runtime = call.state<shell::FileScope>(),
                                              .resolve = shell::scope_variables(app_id)};
                      // A refused or failed read returns before anything is decoded.
                      return hold(call, shell::decode_image(TRY(files::fs::read_file(checks, joined))));
                  });
    commands::add(d, "rgba",
                  [](Call&, commands::Held<shell::Image> image) { return commands::Bytes{image->rgba}; });
    commands::add(d, "size", [](Call&, commands::Held<shell::Image> image) {
        return Json{{"width", image->width}, {"height", image->height}};
    });
}

} // namespace

void install_image_module(shell::PluginRegistry& registry, commands::Services& services,
                          shell::ScopeLists fs_scope, std::string app_id) {
    // The lambda captures this function's parameters by reference and moves fs_scope out, so
    // add_module has to run it once, before returning.
    commands::add_module(registry, services, {"image", IMAGE_ROWS, [&](commands::Dispatcher& d) {
                                                  install_bodies(d, std::move(fs_scope), app_id);
                                              }});
}

void install_image_module(shell::PluginRegistry& registry, commands::Services& services, std::string app_id) {
    shell::PermissionTable table = context::permission_table();
    shell::ScopeLists scope;
    // With no "fs" entry the lists stay default-built, and from_path still runs its check with
    // them.
    if (auto it = table.global_scopes.find("fs"); it != table.global_scopes.end())
        scope = it->second;
    install_image_module(registry, services, std::move(scope), std::move(app_id));
}

} // namespace vantle::plugins
