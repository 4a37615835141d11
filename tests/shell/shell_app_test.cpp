// The shell under Xvfb: a real window and web view load the probe pages from our private scheme
// and drive the real command channel; every check the page makes is reported back here.
#include "base/runtime.hpp"
#include "foreign_site.hpp"
#include "plugins/commands.hpp"
#include "probe_commands.hpp"
#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "support/isolated_home.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// Gives nullopt only when the file can't be opened; an empty file gives an empty string. Binary
// mode keeps the bytes as they are on disk.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Serves the probe folder from the source tree, and the page client from web/.
shell::AssetServer disk_assets(std::function<void(std::string_view)> on_request) {
    return [on_request](std::string_view path) -> std::optional<shell::ServedAsset> {
        // Told of the path before the lookup, so a request for a path with no file behind it is
        // noticed too. The tests use such requests as signals.
        on_request(path);
        std::string file = path == "/" ? "/index.html" : std::string(path);
        // Two roots: "/vantle-ipc.js" is read from web/ and all else from the probe folder, so "/"
        // ends up as tests/shell/probe_web/index.html.
        std::string root =
            std::string(VANTLE_SOURCE_DIR) + (file == "/vantle-ipc.js" ? "/web" : "/tests/shell/probe_web");
        auto body = read_file(root + file);
        if (!body)
            return std::nullopt;
        std::string type = file.ends_with(".html") ? "text/html"
                           : file.ends_with(".js") ? "text/javascript"
                                                   : "text/plain";
        return shell::ServedAsset{std::move(*body), type, std::nullopt};
    };
}

// Stands in for the generated permission table: grants "plugin:dialog|open" to "main" only.
// A stand-in for the generated table: "main" may open dialogs and use the event module.
base::Result<shell::PluginScopes> stand_in_acl(std::string_view command, std::string_view label,
                                               const std::function<bool(std::string_view)>& registered) {
    // With this rule "plugin:event|listen" passes for "main" and is refused for "web-page-1",
    // while a dialog command other than open is refused for both.
    const bool event = command.starts_with("plugin:event|");
    if ((command != "plugin:dialog|open" && !event) || label != "main")
        return base::fail("Command " + std::string(command) + " not allowed by ACL");
    // Asked only once the command and label are allowed, so a refused command gets the ACL error
    // whether or not its plugin is registered.
    if (!registered(event ? "event" : "dialog"))
        return base::fail("plugin dialog not found");
    return shell::PluginScopes{};
}

} // namespace

// Two pages run side by side: "main" works through the checks and ends by the done command, while
// the hidden view ends by requesting /public-done. The loop stops when both have finished, in
// either order, and what they left behind is checked after that.
TEST(ShellApp, ProbePageDrivesTheCommandChannel) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    test_support::ForeignSite foreign("vantle-app://localhost");
    ::setenv("VANTLE_PROBE_FOREIGN_URL", foreign.url().c_str(), 1);
    gtk_init(nullptr, nullptr);

    shell::ManagedState state;
    probe::ProbeLog log;
    bool public_done = false, page_done = false, timed_out = false;
    std::string second_main_error;
    std::vector<std::pair<std::string, shell::LoadPhase>> loads;

    // The callbacks below are built before the App, because its constructor takes them inside the
    // options. They reach it through this pointer, which is set right after construction and
    // before the loop runs.
    shell::App* app_ptr = nullptr;
    // Called from both ends. The first call finds the other flag still false and does nothing; the
    // second asks for the exit.
    auto maybe_exit = [&] {
        if (public_done && page_done)
            app_ptr->request_exit(0);
    };

    shell::AppOptions options;
    options.app_id = "com.example.shelltest";
    options.scheme = "vantle-app";
    options.paths = shell::Paths::resolve(options.app_id);
    options.assets = disk_assets([&](std::string_view path) {
        // The request itself is the message. It arrives through the asset server because this view
        // has no bridge to report through.
        if (path == "/public-done") {
            public_done = true;
            maybe_exit();
        }
    });
    options.plugin_check = stand_in_acl;
    options.on_page_load = [&](shell::Window& w, shell::LoadPhase phase) {
        loads.emplace_back(w.label(), phase);
    };
    options.setup = [&](shell::App& app) -> base::Result<void> {
        auto main = app.create_window(
            {.label = "main", .title = "Probe", .url = "index.html", .width = 900, .height = 700});
        if (!main)
            return std::unexpected(main.error());
        // A label can be used once. The refusal is kept for a check after the run and doesn't make
        // the setup fail.
        auto again = app.create_window({.label = "main", .title = "Again", .url = "index.html"});
        if (!again)
            second_main_error = again.error().message;
        // A hidden view for public content: it must never reach a command, even on our own page.
        auto hidden = app.create_window({.label = "web-page-1",
                                         .url = "public.html",
                                         .visible = false,
                                         .bridge = shell::ipc::Bridge::None});
        if (!hidden)
            return std::unexpected(hidden.error());
        return {};
    };
    shell::App app(std::move(options));
    app_ptr = &app;
    app.set_state(state);

    base::runtime::Runtime runtime(2);
    // The last field is how work gets to the main thread: it is posted to the shell's queue
    // instead of being run on the spot.
    vantle::commands::Services services{state, app, app.paths(), runtime,
                                        [](std::function<void()> f) { shell::post_to_main(std::move(f)); }};
    vantle::commands::Dispatcher dispatcher(services);
    probe::add_probe_commands(dispatcher, log, [&] {
        page_done = true;
        maybe_exit();
    });
    vantle::plugins::install_core_modules(app, services, {});
    // Set before run(), so the handler is in place when the page makes its first call.
    app.set_command_handler([&](shell::CommandRequest&& r) { return dispatcher.dispatch(std::move(r)); });

    // The GLib callback is a plain function pointer and can't capture, so what it needs travels in
    // this struct. It lives on the test's stack, which holds because the timer has either fired or
    // been removed before the test returns.
    struct Watchdog {
        bool* fired;
        shell::App* app;
    } watchdog{&timed_out, &app};
    guint timer = g_timeout_add_seconds(
        120,
        +[](gpointer w) {
            auto* dog = static_cast<Watchdog*>(w);
            *dog->fired = true;
            // Ends the loop, so a page that hangs gives a failed test and not a stuck one.
            dog->app->request_exit(3);
            return G_SOURCE_REMOVE;
        },
        &watchdog);

    int code = app.run();
    // A timer that has fired was already removed by its G_SOURCE_REMOVE, and GLib complains about
    // removing an unknown source id.
    if (!timed_out)
        g_source_remove(timer);
    ASSERT_FALSE(timed_out) << "the probe page did not finish";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(second_main_error, "a webview with label `main` already exists");

    // The probe build's own test also expects "capabilities", "csp" and "layout"; here they are
    // not required.
    std::set<std::string> expected = {"json",  "bytes",          "rejection", "channel",    "channel_bytes",
                                      "event", "foreign_frames", "unknown",   "plugin_acl", "plugin_missing"};
    // Held to the end of the test, as it covers the reports and the marks alike.
    std::lock_guard lock(log.mutex);
    for (const auto& report : log.reports) {
        EXPECT_TRUE(report.ok) << report.name << ": " << report.detail;
        // What remains in the set was never reported. A name reported twice or not listed does no
        // harm here, but its result still has to be ok.
        expected.erase(report.name);
    }
    EXPECT_TRUE(expected.empty()) << "checks not reported: " << testing::PrintToString(expected);
    EXPECT_EQ(log.marks, 0) << "a call from a foreign frame or a view without the bridge got through";
    EXPECT_TRUE(public_done);
    // Both views reported their page loads, start before finish.
    auto started = std::find(loads.begin(), loads.end(),
                             std::pair<std::string, shell::LoadPhase>{"main", shell::LoadPhase::Started});
    auto finished = std::find(loads.begin(), loads.end(),
                              std::pair<std::string, shell::LoadPhase>{"main", shell::LoadPhase::Finished});
    // Finding no start makes `started` the end iterator, so the comparison fails by itself. A
    // missing finish would pass it, since the end lies after any element, and so needs the second
    // condition.
    EXPECT_TRUE(started < finished && finished != loads.end());
}

namespace {

// An App over the probe folder whose setup opens "main" on `page`, with a watchdog that ends the
// loop with code 3 after two minutes.
struct Harness {
    // Members are destroyed in reverse order: the dispatcher and the services go first, then the
    // runtime and the app, and the state and log that they were given go last.
    shell::ManagedState state;
    probe::ProbeLog log;
    std::unique_ptr<shell::App> app;
    base::runtime::Runtime runtime{2};
    std::unique_ptr<vantle::commands::Services> services;
    std::unique_ptr<vantle::commands::Dispatcher> dispatcher;
    guint watchdog = 0;

    // Builds and connects everything but doesn't start the loop; the test calls run() itself,
    // after adding any timers of its own.
    Harness(const std::string& page, std::function<void(shell::App&, shell::RunEvent&)> on_run_event) {
        gtk_init(nullptr, nullptr);
        shell::AppOptions options;
        options.app_id = "com.example.shelltest";
        options.scheme = "vantle-app";
        options.paths = shell::Paths::resolve(options.app_id);
        options.assets = disk_assets([](std::string_view) {});
        options.on_run_event = std::move(on_run_event);
        // Takes its own copy of `page`, since the lambda is stored in the app and the parameter is
        // only a reference.
        options.setup = [page](shell::App& app) -> base::Result<void> {
            auto main = app.create_window({.label = "main", .title = "Probe", .url = page});
            if (!main)
                return std::unexpected(main.error());
            return {};
        };
        app = std::make_unique<shell::App>(std::move(options));
        app->set_state(state);
        services = std::make_unique<vantle::commands::Services>(
            vantle::commands::Services{state, *app, app->paths(), runtime,
                                       [](std::function<void()> f) { shell::post_to_main(std::move(f)); }});
        dispatcher = std::make_unique<vantle::commands::Dispatcher>(*services);
        // The code is 0 whatever the page reported, so a test that cares about the results has to
        // look into `log`.
        probe::add_probe_commands(*dispatcher, log, [this] { app->request_exit(0); });
        app->set_command_handler(
            [this](shell::CommandRequest&& r) { return dispatcher->dispatch(std::move(r)); });
        watchdog = g_timeout_add_seconds(
            120,
            +[](gpointer a) {
                // Neither test expects 3, so running into the limit shows up as a wrong exit code.
                static_cast<shell::App*>(a)->request_exit(3);
                return G_SOURCE_REMOVE;
            },
            app.get());
    }
};

} // namespace

// Three requests are made and the handler tries to prevent each. The plain request and the one
// caused by closing the last window carry no code and are stopped; the third carries 7 and goes
// through, followed by the exit event. That gives "request", "request", "request 7", "exit".
TEST(ShellApp, ExitRequestsWithoutACodeCanBePreventedAndWithACodeCannot) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    std::vector<std::string> events;
    Harness h("blank.html", [&](shell::App&, shell::RunEvent& event) {
        // The exit event is only recorded; exit_request is read for the other kind alone.
        if (event.kind == shell::RunEvent::Kind::Exit) {
            events.push_back("exit");
            return;
        }
        auto code = event.exit_request->code();
        events.push_back(code ? "request " + std::to_string(*code) : "request");
        event.exit_request->prevent(); // has no effect on a request with a code
    });
    // Once the loop runs: ask without a code, close the last window, then ask with a code.
    g_timeout_add(
        500,
        +[](gpointer a) {
            auto* app = static_cast<shell::App*>(a);
            app->request_exit();
            EXPECT_EQ(app->windows().size(), 1u) << "a prevented request closes nothing";
            // Destroys the GTK widget directly. The app must forget the window during this call,
            // as the next line already looks it up.
            gtk_widget_destroy(GTK_WIDGET(app->window("main")->gtk_window()));
            EXPECT_EQ(app->window("main"), nullptr);
            app->request_exit(7);
            return G_SOURCE_REMOVE;
        },
        h.app.get());
    EXPECT_EQ(h.app->run(), 7);
    EXPECT_EQ(events, (std::vector<std::string>{"request", "request", "request 7", "exit"}));
}

TEST(ShellApp, AnAnswerForAPageThatHasGoneIsDropped) {
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    Harness h("reload.html", nullptr);
    // A result of 0 means the page reached its done command; the watchdog would have given 3.
    EXPECT_EQ(h.app->run(), 0);
    std::lock_guard lock(h.log.mutex);
    ASSERT_EQ(h.log.reports.size(), 1u);
    EXPECT_EQ(h.log.reports[0].name, "reload");
    // Dropping the answer doesn't cancel the command: its mark is counted even though the page
    // that asked is gone.
    EXPECT_EQ(h.log.marks, 1) << "the slow call ran to its end";
}
