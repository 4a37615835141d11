#include "app/run.hpp"

#include "app/areas.hpp"
#include "app/core.hpp"
#include "app/plugins.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "base/crypto.hpp"
#include "base/environment.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "context/generate_context.hpp"
#include "fonts/watcher.hpp"
#include "launch/arguments.hpp"
#include "launch/deep_link.hpp"
#include "launch/hand_over.hpp"
#include "launch/route.hpp"
#include "launch/search_path.hpp"
#include "menu/builder.hpp"
#include "menu/managed_state.hpp"
#include "shell/app/app.hpp"
#include "shell/app/display.hpp"
#include "shell/app/main_queue.hpp"
#include "shell/window/menu.hpp"
#include "shell/window/page_menu.hpp"
#include "shell/window/tray.hpp"
#include "system/graphics.hpp"
#include "system/opener.hpp"
#include "window/windows.hpp"

#include <fmt/format.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vantle::app {

namespace {

constexpr size_t CONTEXT_STACK = 8 * 1024 * 1024;
constexpr const char* PRIVATE_SCHEME = "vantle-app";
constexpr const char* NO_DISPLAY_MESSAGE =
    "Vantle needs a graphical session (X11 or Wayland) and could not open one; to run it without a "
    "desktop, use xvfb-run.\n";

struct ContextThread {
    std::optional<context::GeneratedContext> context;
    std::string panic;
};

void* context_thread_main(void* arg) {
    auto* out = static_cast<ContextThread*>(arg);
    ::pthread_setname_np(::pthread_self(), "context-builder");
    try {
        out->context = context::generate_context(context::embedded_bundle());
    } catch (const std::exception& e) {
        out->panic = e.what();
        std::fprintf(stderr, "thread 'context-builder' panicked: %s\n", e.what());
    } catch (...) {
        out->panic = "unknown panic";
        std::fprintf(stderr, "thread 'context-builder' panicked\n");
    }
    return nullptr;
}

[[noreturn]] void fail_start(const std::string& message) {
    base::record_panic(message, "");
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// A nonce for the scripts the shell places in a page; a failure of the random source leaves none.
std::string page_nonce() {
    auto bytes = base::crypto::random_bytes(16);
    return bytes ? base::crypto::base64_encode(*bytes) : std::string();
}

shell::AssetServer asset_server(const context::GeneratedContext& context,
                                std::function<std::optional<ExtraPage>(std::string_view)> extra_pages) {
    return [&context, extra_pages](std::string_view path) -> std::optional<shell::ServedAsset> {
        if (extra_pages)
            if (auto page = extra_pages(path))
                return shell::ServedAsset{std::move(page->body), std::move(page->content_type), std::nullopt};
        const auto& security = context.config.security;
        shell::AssetResponse response = shell::serve_asset(*context.assets, path, security.csp,
                                                           security.unmodifiable_directives, page_nonce());
        if (response.status != 200)
            return std::nullopt;
        return shell::ServedAsset{std::move(response.body), std::move(response.mime_type),
                                  std::move(response.content_security_policy)};
    };
}

shell::PluginCheck plugin_check(const context::GeneratedContext& context) {
    return [&context](
               std::string_view command, std::string_view label,
               const std::function<bool(std::string_view)>& registered) -> base::Result<shell::PluginScopes> {
        auto admitted =
            shell::check_command(context.permissions, command,
                                 {.window = label, .webview = label, .own_content = true}, registered);
        if (!admitted)
            return std::unexpected(admitted.error());
        return shell::plugin_scopes_of(context.permissions, command, *admitted);
    };
}

// Launch routing's road into the shell.
class ShellLaunchSink final : public launch::LaunchSink {
  public:
    ShellLaunchSink(shell::App& app, shell::FileScope& scope) : m_app(app), m_scope(scope) {}
    void emit(std::string_view event, const nlohmann::json& payload) override { m_app.emit(event, payload); }
    void focus_main() override {
        shell::post_to_main(
            [&app = m_app] { (void)app.window_control()->act("main", shell::WindowAction::SetFocus); });
    }
    void allow_file(const std::filesystem::path& path) override { (void)m_scope.allow_file(path); }

  private:
    shell::App& m_app;
    shell::FileScope& m_scope;
};

std::filesystem::path working_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : folder;
}

// The roads by which links and files reach the running application: the deep-link plugin's
// state, the later launches waiting for their turn, and launch routing's road into the shell.
// The run owns them for the life of the process.
struct LaunchRoads {
    std::unique_ptr<launch::DeepLink> deep_link;
    launch::HandOverQueue hand_overs;
    std::optional<ShellLaunchSink> sink;          // set by setup
    std::optional<launch::LaunchContext> context; // set by setup, before the hand-overs open
};

// The deep-link plugin: its schemes come from the configuration and its current link from this
// launch's arguments (program path first). No capability names its commands, so pages reach
// none of them; the handler answers the one it knows for completeness.
void install_deep_link_plugin(shell::PluginRegistry& registry, LaunchRoads& roads,
                              const context::GeneratedContext& context,
                              const std::vector<std::string>& argv) {
    std::vector<std::string> schemes;
    if (auto it = context.config.plugins.find("deep-link"); it != context.config.plugins.end())
        schemes = launch::configured_schemes(it->second);
    roads.deep_link = std::make_unique<launch::DeepLink>(std::move(schemes));
    roads.deep_link->take_launch(argv);
    registry.add_plugin("deep-link", [&deep_link = *roads.deep_link](shell::CommandRequest&& call) {
        if (call.name == "plugin:deep-link|get_current") {
            auto link = deep_link.current();
            call.reply.json(link ? nlohmann::json::array({*link}) : nlohmann::json());
            return;
        }
        call.reply.error_text(fmt::format("Command {} not found", call.name));
    });
}

// A later launch, on the main thread: the deep-link plugin looks at it first, then it waits
// for its turn off the main thread.
void hand_over(shell::App& app, LaunchRoads& roads, std::vector<std::string> arguments, std::string folder) {
    roads.hand_overs.push([&app, &roads, arguments = std::move(arguments), folder = std::move(folder)] {
        if (roads.deep_link)
            if (auto link = roads.deep_link->take_launch(arguments))
                app.emit(launch::NEW_URL_EVENT, nlohmann::json::array({*link}));
        launch::on_second_launch(*roads.context, arguments, folder);
    });
}

// The schemes are registered off the main thread: xdg-mime asks the desktop and may be slow.
void register_schemes(base::runtime::Runtime& runtime, const context::GeneratedContext& context,
                      const launch::DeepLink& deep_link) {
    if (deep_link.schemes().empty())
        return;
    launch::DesktopEntry entry{context.config.identifier, context.config.product_name,
                               launch::launch_program_path(), deep_link.schemes()};
    runtime.spawn_blocking([entry = std::move(entry)] {
        auto folder = launch::data_home();
        auto registered = folder ? launch::register_all(entry, *folder)
                                 : base::Result<void>(base::fail("the data folder is unknown"));
        if (!registered)
            base::log("deep-link", "register_all failed: {}", registered.error().message);
    });
}

// The setup callback: runs once on the main thread when the loop is ready. `arguments` are the
// process arguments after the program path.
base::Result<void> setup(const commands::DesktopCapabilities& capabilities, shell::App& app,
                         base::runtime::Runtime& runtime, const context::GeneratedContext& context,
                         LaunchRoads& roads, const std::vector<std::string>& arguments) {
    shell::ManagedState& state = app.state();
    auto& scope = state.get<shell::FileScope>();
    admit_discovery_files(scope, capabilities.host_processes);
    restore_file_grants(state, app.paths());
    install_panic_hook(app.paths(), context.package.version.text());

    // The main window: the first configured window, with the capabilities published before the
    // page's own scripts run.
    if (context.config.windows.empty())
        return base::fail("the main window is not configured");
    const std::string label = context.config.windows.front().label;
    shell::WindowOptions options =
        window::window_options(context.config.windows.front(), context.default_window_icon);
    options.init_scripts.push_back({capabilities_script(capabilities), shell::InitScript::Frames::MainFrame});
    // The shell refuses every new window; web and mail addresses open in the desktop instead.
    options.on_new_window = system::on_new_window_request;
    auto window = app.create_window(options);
    if (!window)
        return std::unexpected(window.error());
    // Each area registers what reaches the windows: the zoom (the stored scale applied), the
    // pinches, drags, the clipboard, the page view of renders and the Software Update window.
    install_displays(app, label);

    // The font folders are watched for the life of the process.
    if (!state.get<fonts::FontWatcher>().start([&app](const std::string& name) { app.emit(name, nullptr); }))
        return base::fail("failed to spawn thread");

    // This launch's design files and links.
    launch::LaunchContext launch_context{roads.sink.emplace(app, scope), state.get<launch::PendingOpen>(),
                                         state.get<launch::PendingRooms>(),
                                         state.get<launch::PendingCloudLinks>()};
    launch::queue_file_arguments(launch_context,
                                 launch::collect_launch_arguments(arguments, working_folder()));
    app.listen(std::string(launch::NEW_URL_EVENT), [launch_context](const nlohmann::json& payload) {
        launch::on_open_url(launch_context,
                            payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    if (roads.deep_link) {
        register_schemes(runtime, context, *roads.deep_link);
        // Only a launch made of one link has a current link: other links on a first command line
        // are not routed.
        if (auto link = roads.deep_link->current())
            if (auto url = base::url::Url::parse(*link))
                launch::route_launch_urls(launch_context, {std::move(*url)});
    }
    roads.context.emplace(launch_context);
    roads.hand_overs.open();

    // The native menu bar, built once from an empty state of its own; the editor's state comes
    // later through the menu commands.
    if (auto built = menu::rebuild_native_menu(state.try_get<shell::MenuBars>(), menu::NativeMenuState{},
                                               state.get<menu::ManagedNativeMenuState>());
        !built)
        return std::unexpected(built.error());
    return {};
}

} // namespace

context::GeneratedContext build_context() {
    ContextThread result;
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, CONTEXT_STACK);
    pthread_t thread;
    int rc = ::pthread_create(&thread, &attr, context_thread_main, &result);
    ::pthread_attr_destroy(&attr);
    if (rc != 0)
        fail_start(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    ::pthread_join(thread, nullptr);
    if (!result.context)
        fail_start("the generated context panicked while it was being built");
    return std::move(*result.context);
}

std::string capabilities_script(const commands::DesktopCapabilities& capabilities) {
    return "window.__VANTLE_DESKTOP_CAPABILITIES__ = Object.freeze(" + capabilities.to_json() + ");";
}

void run(int argc, char** argv) {
    run(argc, argv, RunHooks{});
}

void run(int argc, char** argv, const RunHooks& hooks) {
    reap_inherited_children();
    system::apply_graphics_workaround();
    // A child or peer that closes its end must give EPIPE, not end the application.
    base::process::ignore_sigpipe();
    // Many connections must not run out of descriptors; the programs we start get the usual limit back.
    base::process::raise_descriptor_limit();
    const auto build_update = commands::build_update_config();
    const commands::DesktopCapabilities caps = commands::from_environment(
        base::environment::process_lookup,
        {hooks.update_endpoint ? std::string_view(*hooks.update_endpoint) : build_update.endpoint,
         hooks.update_pubkey ? std::string_view(*hooks.update_pubkey) : build_update.pubkey});
    // The user's tools, for the programs the application starts. The shell runs while start-up
    // goes on; the first program looked up or started waits for its answer.
    if (caps.host_processes)
        launch::start_login_shell_import(hooks.login_shell_limit);

    // The context is built before GTK starts, on its own thread. This function never returns (the
    // process ends in _exit below), so what it makes lives as long as the process.
    context::GeneratedContext context = build_context();
    if (!hooks.main_page.empty() && !context.config.windows.empty())
        context.config.windows.front().url = hooks.main_page;

    // Without a display GTK would print its own complaint and exit 1; say what is needed
    // instead and fail as any failed build of the application does.
    if (!shell::open_display()) {
        std::fputs(NO_DISPLAY_MESSAGE, stderr);
        const char* display = std::getenv("DISPLAY");
        fail_start(fmt::format("building the application failed: cannot open display{}{}", display ? " " : "",
                               display ? display : ""));
    }
    shell::AppOptions options;
    options.app_id = context.config.identifier;
    options.scheme = PRIVATE_SCHEME;
    options.paths = shell::Paths::resolve(APP_ID);
    options.assets = asset_server(context, hooks.extra_pages);
    options.plugin_check = plugin_check(context);
    // The launch arguments after the program path, as raw bytes.
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    LaunchRoads roads;
    // The core borrows the App as its event target, so it is made after it; the setup and the
    // run events reach it once the loop runs.
    AppCore* services_of = nullptr;
    options.setup = [caps, arguments, &context, &roads, &services_of](shell::App& app) {
        return setup(caps, app, services_of->services().runtime, context, roads, arguments);
    };
    options.single_instance = hooks.single_instance;
    options.on_second_launch = [&roads](shell::App& app, std::vector<std::string> arguments,
                                        std::string folder) {
        hand_over(app, roads, std::move(arguments), std::move(folder));
    };
    options.exit_on_signals = true;
    options.on_run_event = [&services_of](shell::App& app, shell::RunEvent& event) {
        if (services_of)
            on_run_event(app, services_of->services(), event);
    };
    options.on_page_load = [&services_of](shell::Window& view, shell::LoadPhase phase) {
        if (services_of)
            on_editor_page_load(services_of->services(), view.label(), phase);
    };
    shell::App app(std::move(options));

    AppCore core({.capabilities = caps, .events = &app, .run_on_main = [](std::function<void()> f) {
                      shell::post_to_main(std::move(f));
                  }});
    app.set_state(core.state());
    core.state().emplace<shell::MenuBars>(app);
    core.state().emplace<shell::PageMenus>(app);
    core.state().emplace<shell::Trays>(app);
    // Every click on a native menu item reaches the pages as "menu-event"; a failed send is
    // ignored, and the bar is left as the click left it.
    app.set_on_menu_click([&app](std::string_view id) { emit_menu_event(app, id); });
    services_of = &core;
    install_plugins(app, core.services(),
                    {.app = {.identifier = context.config.identifier,
                             .name = context.package.name,
                             .version = context.package.version.text()},
                     .display = true,
                     .probe = hooks.probe,
                     .update_endpoint = hooks.update_endpoint,
                     .update_pubkey = hooks.update_pubkey});
    install_deep_link_plugin(app, roads, context, std::vector<std::string>(argv, argv + argc));
    if (hooks.add_commands)
        hooks.add_commands(core.dispatcher(), app);
    app.set_command_handler(
        [&core](shell::CommandRequest&& request) { return core.dispatch(std::move(request)); });

    int code = app.run(argc, argv);
    // Tasks still running on other threads hold no answer anyone waits for: end without
    // waiting for them in static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace vantle::app
