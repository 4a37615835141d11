/*
 * Ties a GTK application, a WebKit context and a table of windows together, and answers what pages
 * request over a custom URI scheme. A request whose path names a command is checked, parked in a
 * pending table under a new id and passed to a plugin or the command handler; other paths are
 * served as assets. Answers, channel messages and events come back through the main-thread queue,
 * where they find the App through a shared link that its destructor clears. Running either hands
 * the launch to an earlier instance or enters the loop; exit marks the end first, then destroys
 * the windows.
 */
#include "shell/app/app.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "shell/app/main_queue.hpp"
#include "shell/channel/call_source.hpp"
#include "shell/channel/scheme_request.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace shell {

namespace {
constexpr const char* HAND_OVER_ACTION = "hand-over";
// An array of byte strings for the arguments, then one byte string for the folder. hand_over packs
// this shape and on_hand_over unpacks it, so the three must change together.
constexpr const char* HAND_OVER_TYPE = "(aayay)";
// Docks and desktop menus ask the running application to quit through this action.
constexpr const char* QUIT_ACTION = "quit";
} // namespace

// What callers on other threads hold of the App: cleared when the App goes away, so a late
// answer finds nothing and is dropped.
struct App::Link {
    // Read inside closures that run on the main thread. Holders must test it even after a
    // successful lock, because the link object can outlive the App for as long as someone has it
    // locked.
    App* app = nullptr;
};

// The calling web view as the command layer sees it. Answers and sends go through the
// main-thread queue, so they keep the order in which they were made.
class App::ViewCaller final : public Caller {
  public:
    // Copies the window's identity instead of keeping a pointer, since the window may be closed
    // and freed before the command answers.
    ViewCaller(std::weak_ptr<Link> link, const Window& window)
        : m_link(std::move(link)), m_label(window.label()), m_serial(window.serial()),
          m_page_number(window.page_number()), m_page(window.page()) {}
    const std::string& label() const override { return m_label; }
    // The shared pointer keeps the page state alive for as long as this caller exists, even if the
    // window has gone.
    PageState* page() override { return m_page.get(); }

    base::Result<std::string> current_url() override {
        // The window is looked up on the main thread while the calling thread waits in get() for
        // the result or the error.
        auto read = run_on_main_thread(
            [link = m_link, label = m_label, serial = m_serial]() -> base::Result<std::string> {
                auto l = link.lock();
                if (!l || !l->app)
                    return base::fail("The application is closing.");
                Window* window = l->app->window(label);
                // A label can be reused after its window closes, so the serial decides: a caller
                // made for "main" with serial 4 gets this error when "main" now has serial 5.
                if (!window || window->serial() != serial)
                    return base::fail("The window " + label + " is closed.");
                return window->current_uri();
            });
        return read.get();
    }

    void answer(uint64_t call_id, CommandReply reply) override {
        // The closure is mutable so that the reply can be moved out of it. An id that is no longer
        // pending is ignored by finish_call, so a second answer has no effect.
        post_to_main([link = m_link, call_id, reply = std::move(reply)]() mutable {
            if (auto l = link.lock(); l && l->app)
                l->app->finish_call(call_id, std::move(reply));
        });
    }

    void channel_send(uint32_t channel_id, ChannelMessage message) override {
        channel_send_counted(channel_id, std::move(message), {});
    }

    // The receipt travels with the message through the main-thread queue and the window's outbox
    // and goes when the message's script has been handed to the view (or the message dropped).
    void channel_send_counted(uint32_t channel_id, ChannelMessage message, SendReceipt taken) override {
        // The kind records whether the body is raw bytes or not; the body itself is moved on
        // unchanged in both cases.
        ipc::PageMessage m{message.is_bytes ? ipc::PageMessage::Kind::ChannelBytes
                                            : ipc::PageMessage::Kind::Channel,
                           channel_id, std::move(message.body), std::move(taken)};
        post_to_main([link = m_link, label = m_label, serial = m_serial, page = m_page_number,
                      m = std::move(m)]() mutable {
            if (auto l = link.lock(); l && l->app)
                l->app->deliver(label, serial, page, std::move(m));
        });
    }

    void channel_end(uint32_t channel_id) override {
        ipc::PageMessage m{ipc::PageMessage::Kind::ChannelEnd, channel_id, {}};
        // Takes the same queue as the sends, so the end mark cannot overtake messages sent on the
        // channel before it.
        post_to_main([link = m_link, label = m_label, serial = m_serial, page = m_page_number,
                      m = std::move(m)]() mutable {
            if (auto l = link.lock(); l && l->app)
                l->app->deliver(label, serial, page, std::move(m));
        });
    }

  private:
    std::weak_ptr<Link> m_link;
    std::string m_label;
    uint64_t m_serial;
    // Sends belong to the page that made the call; a later page of the same view never gets them.
    uint64_t m_page_number;
    std::shared_ptr<PageState> m_page;
};

App::App(AppOptions options) : m_options(std::move(options)), m_link(std::make_shared<Link>()) {
    // Set before any callback is registered, since those that go through the link treat a null
    // pointer as an App that has gone.
    m_link->app = this;
    m_own_origin = m_options.scheme + "://localhost";
    // Marks the constructing thread as the main one, so the App must be built on the thread that
    // will run the GTK loop.
    set_main_thread();

    // An empty id is passed as null, which GTK accepts as having no id. The non-unique flag lets
    // each launch run as its own instance.
    m_gtk_app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(
        m_options.app_id.empty() ? nullptr : m_options.app_id.c_str(),
        m_options.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
    g_signal_connect(
        m_gtk_app.get(), "activate",
        G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<App*>(self)->on_activate(); }), this);
    // A later launch reaches the first through this action, with its arguments and folder as
    // byte strings, so nothing on the way parses or re-encodes them.
    auto action = GObjectPtr<GSimpleAction>::adopt(
        g_simple_action_new(HAND_OVER_ACTION, G_VARIANT_TYPE(HAND_OVER_TYPE)));
    g_signal_connect(action.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                         static_cast<App*>(self)->on_hand_over(parameter);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(m_gtk_app.get()), G_ACTION(action.get()));
    // A null parameter type means the action takes no argument. It asks through request_exit
    // without a code, so the run-event handler may still prevent the exit.
    auto quit = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(QUIT_ACTION, nullptr));
    g_signal_connect(quit.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                         static_cast<App*>(self)->request_exit();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(m_gtk_app.get()), G_ACTION(quit.get()));

    // Cookies, local storage and caches persist under the application's own folders.
    m_data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", m_options.paths.data_dir.c_str(),
                                        "base-cache-directory", m_options.paths.cache_dir.c_str(), nullptr));
    // The context takes its storage folders from the data manager, which therefore has to be
    // created first.
    m_context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(m_data_manager.get()));
    std::string cookies = m_options.paths.data_dir + "/cookies";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(m_context.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The App is passed as a bare pointer with no destroy notification, so the callback relies on
    // the App still existing when a request comes in.
    webkit_web_context_register_uri_scheme(
        m_context.get(), m_options.scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<App*>(self)->handle_scheme_request(request);
        },
        this, nullptr);
    // A secure context, so that the pages keep the APIs browsers reserve for HTTPS.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(m_context.get()), m_options.scheme.c_str());

    // deliver puts messages in a window's queue; this hook hands them on. It holds the link
    // weakly, so a hook that outlives the App does nothing.
    add_drain_hook([link = std::weak_ptr<Link>(m_link)] {
        if (auto l = link.lock(); l && l->app)
            for (Window* w : l->app->windows())
                w->flush_messages();
    });
}

App::~App() {
    // Cleared before anything is torn down, so work still in the main-thread queue cannot reach a
    // half-destroyed App.
    m_link->app = nullptr;
    // The signal callbacks hold a bare pointer to this App and their sources stay installed until
    // removed here.
    for (guint source : m_signal_sources)
        g_source_remove(source);
    g_signal_handlers_disconnect_by_data(m_gtk_app.get(), this);
    m_pending.clear();
    m_windows.clear();
}

void App::add_plugin(std::string name, PluginHandler handler) {
    m_plugins.add(std::move(name), std::move(handler));
}

int App::run() {
    // The arrays are writable because argv is a char**, and the list ends in null as main's does.
    char program[] = "vantle";
    char* argv[] = {program, nullptr};
    return run(1, argv);
}

int App::run(int argc, char** argv) {
    GApplication* application = G_APPLICATION(m_gtk_app.get());
    if (m_options.single_instance) {
        GError* error = nullptr;
        // Registering before the loop starts settles whether this process is the first instance or
        // a remote one, which decides whether it should run at all.
        if (!g_application_register(application, nullptr, &error)) {
            base::log("single-instance", "could not register the application: {}",
                      error ? error->message : "unknown error");
            g_clear_error(&error);
        } else if (g_application_get_is_remote(application)) {
            // Returns before signals are watched and before the loop is entered, so setup never
            // runs in this process.
            return hand_over(argc, argv);
        } else {
            // Remembered so that prepare_restart knows there is a bus name to give up.
            m_owns_name = true;
        }
    }
    if (m_options.exit_on_signals)
        watch_signals();
    // Without this hold the loop could end by itself while no window is open. end_loop makes the
    // matching release.
    g_application_hold(application); // the run events decide when to stop
    // The launch arguments are the product's to read: GApplication would parse them as
    // options and refuse file names, so it sees the program name alone.
    char* program[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    int status = g_application_run(application, program[0] ? 1 : 0, program);
    // Once an exit has begun, its code replaces the status GApplication reports.
    return m_exiting ? m_exit_code : status;
}

int App::hand_over(int argc, char** argv) {
    GApplication* application = G_APPLICATION(m_gtk_app.get());
    std::vector<const char*> arguments(argv, argv + argc);
    // The "^aay" format below finds the end of the array by this null entry.
    arguments.push_back(nullptr);
    std::error_code unreadable;
    std::filesystem::path current = std::filesystem::current_path(unreadable);
    // If the current folder cannot be read, for instance because it was deleted, "." is sent in
    // its place.
    const std::string folder = unreadable ? std::string(1, '.') : current.string();
    GVariant* parameter = g_variant_new("(^aay^ay)", arguments.data(), folder.c_str());
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    // The Activate method takes its parameter as an array of variants, so the tuple is wrapped as
    // that array's single element. Adding it also takes over its floating reference.
    g_variant_builder_add(&parameters, "v", parameter);
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
    // A call that waits for its answer: when this process ends, the first has the launch.
    GError* error = nullptr;
    // The two builders are consumed by g_variant_new, so they need no clearing, whether the call
    // succeeds or fails.
    GVariant* reply = g_dbus_connection_call_sync(
        g_application_get_dbus_connection(application), g_application_get_application_id(application),
        g_application_get_dbus_object_path(application), "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", HAND_OVER_ACTION, &parameters, &platform), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        base::log("single-instance", "could not hand the launch over to the running instance: {}",
                  error ? error->message : "unknown error");
        g_clear_error(&error);
        // Becomes this process's exit code, so a launcher can tell that the launch was not passed
        // on.
        return 1;
    }
    g_variant_unref(reply);
    return 0;
}

void App::watch_signals() {
    // GLib runs these callbacks from the main loop, not in signal context, so they can take the
    // ordinary exit path.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        m_signal_sources.push_back(g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                static_cast<App*>(self)->request_exit(0);
                // Keeps the source installed: if the handler prevents this exit, a later signal
                // asks again, and the destructor still has a valid id to remove.
                return G_SOURCE_CONTINUE;
            },
            this));
}

void App::on_hand_over(GVariant* parameter) {
    if (!parameter || !m_options.on_second_launch)
        return;
    GVariant* list = nullptr;
    GVariant* folder = nullptr;
    // The "@" forms return new references to the two children, which is why both are released
    // below.
    g_variant_get(parameter, "(@aay@ay)", &list, &folder);
    std::vector<std::string> arguments;
    gsize count = 0;
    // Only the outer array is newly allocated; the strings belong to the variant. They are copied
    // into the vector before the list is released.
    const gchar** items = g_variant_get_bytestring_array(list, &count);
    for (gsize i = 0; i < count; ++i)
        arguments.emplace_back(items[i]);
    g_free(items);
    std::string working_folder = g_variant_get_bytestring(folder);
    g_variant_unref(list);
    g_variant_unref(folder);
    m_options.on_second_launch(*this, std::move(arguments), std::move(working_folder));
}

void App::on_activate() {
    // Activation can be signalled more than once, but setup runs the first time only.
    if (std::exchange(m_activated, true))
        return;
    if (!m_options.setup)
        return;
    if (auto result = m_options.setup(*this); !result) {
        std::string message = "Failed to setup app: " + result.error().message;
        base::record_panic(message, "");
        std::fprintf(stderr, "%s\n", message.c_str());
        // Ends the process from inside the loop with status 101. std::exit does not unwind the
        // stack, so the App's destructor is not run if it is a local object.
        std::exit(101);
    }
}

std::string App::page_uri(std::string_view path) const {
    // Drops all leading slashes so that the format adds exactly one: "index.html" and
    // "//index.html" both give "<origin>/index.html", and an empty path gives "<origin>/".
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return fmt::format("{}/{}", m_own_origin, path);
}

base::Result<Window*> App::create_window(const WindowOptions& options) {
    if (m_windows.contains(options.label))
        return base::fail(fmt::format("a webview with label `{}` already exists", options.label));
    // Each window gets a fresh serial, which tells it apart from an earlier window with the same
    // label.
    auto window = make_window(options, m_next_serial++);
    Window* raw = window.get();
    m_windows.emplace(options.label, std::move(window));
    // A borrowed pointer: the table owns the window, which is freed after window_destroyed has
    // removed it.
    return raw;
}

Window* App::window(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

// Returns a snapshot, so a caller can destroy windows while going through it even though that
// erases entries from the table.
std::vector<Window*> App::windows() const {
    std::vector<Window*> list;
    for (const auto& [label, window] : m_windows)
        list.push_back(window.get());
    return list;
}

std::vector<Window*> App::visible_windows() const {
    std::vector<Window*> list;
    for (const auto& [label, window] : m_windows)
        if (window->visible())
            list.push_back(window.get());
    return list;
}

// Compares the view with each window's own and gives null for a view that belongs to none of them.
Window* App::window_of_view(WebKitWebView* view) const {
    for (const auto& [label, window] : m_windows)
        if (window->web_view() == view)
            return window.get();
    return nullptr;
}

void App::page_load(Window& window, LoadPhase phase) {
    if (m_options.on_page_load)
        m_options.on_page_load(window, phase);
}

void App::window_destroyed(Window* window) {
    auto it = m_windows.find(window->label());
    // Matching the label is not enough, as the entry could be missing or belong to a newer window,
    // which must not be erased in its place.
    if (it == m_windows.end() || it->second.get() != window)
        return;
    // Forgets the calls this window made, so their late answers find no entry. erase returns the
    // next iterator, which keeps the loop valid.
    for (auto p = m_pending.begin(); p != m_pending.end();)
        p = p->second.window_serial == window->serial() ? m_pending.erase(p) : std::next(p);
    // Freed after the destroy signal has finished with it.
    auto owned = std::make_shared<std::unique_ptr<Window>>(std::move(it->second));
    // Removed before the visibility check below, so the closing window is not counted and its
    // label is free again.
    m_windows.erase(it);
    // The closure does nothing when run; it just shares ownership, so the window is deleted once
    // both it and the local pointer are gone.
    post_to_main([owned] {});
    // A hidden view left behind (a page-rendering view) must not keep an invisible process and
    // its hosted programs alive.
    if (visible_windows().empty() && !m_exiting)
        request_exit();
}

void App::request_exit(std::optional<int> code) {
    if (m_exiting)
        return;
    // Lives on the stack and is lent to the handler through the event, so the handler must decide
    // before it returns and must not keep the pointer.
    ExitRequest request(code);
    RunEvent event{RunEvent::Kind::ExitRequested, &request};
    if (m_options.on_run_event)
        m_options.on_run_event(*this, event);
    if (request.prevented())
        return;
    // A request without a code, such as closing the last visible window, ends with 0.
    shut_down(code.value_or(0));
}

// Goes ahead without asking: the handler is told of the exit but cannot prevent it.
void App::shut_down(int code) {
    begin_exit(code);
    end_loop();
}

void App::begin_exit(int code) {
    // The flag is set before the handler runs, so an exit requested from inside it returns at
    // once. The first code given here stays, unless end_restart replaces it.
    if (std::exchange(m_exiting, true))
        return;
    m_exit_code = code;
    RunEvent event{RunEvent::Kind::Exit, nullptr};
    if (m_options.on_run_event)
        m_options.on_run_event(*this, event);
}

void App::end_loop() {
    // m_exiting is already set by this point, which keeps window_destroyed from asking for another
    // exit as the last window goes.
    for (Window* w : windows())
        gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    g_application_release(G_APPLICATION(m_gtk_app.get()));
    g_application_quit(G_APPLICATION(m_gtk_app.get()));
}

// First half of a restart: announces the exit and frees the bus name while the windows stay open.
// end_restart does the rest.
void App::prepare_restart() {
    begin_exit(0);
    // Clearing the flag makes the release happen at most once, and not at all in a process that
    // never registered as first instance.
    if (!std::exchange(m_owns_name, false))
        return;
    // Given up and confirmed before the new image starts, so that it becomes the first instance
    // again instead of handing its launch to this one.
    GApplication* application = G_APPLICATION(m_gtk_app.get());
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    if (!bus)
        return;
    GError* error = nullptr;
    // The synchronous call waits for the bus to reply, so the name has been dealt with before the
    // caller goes on.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g_application_get_application_id(application)), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        base::log("single-instance", "could not give up the bus name: {}",
                  error ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    g_variant_unref(reply);
}

void App::end_restart(int code) {
    // Assigned directly because begin_exit ignores a second call and would leave the 0 set by
    // prepare_restart.
    m_exit_code = code;
    end_loop();
}

void App::emit(std::string_view name, const Json& payload) {
    // No target means that each window showing the application's own content is considered.
    send_event(std::nullopt, std::string(name), payload);
}

void App::emit_to(std::string_view label, std::string_view name, const Json& payload) {
    send_event(std::string(label), std::string(name), payload);
}

void App::send_event(std::optional<std::string> target, std::string name, Json payload) {
    if (auto refusal = refuse_event_name(name)) {
        // The name may hold invalid UTF-8, which dump would throw on by default; the replace
        // handler substitutes those bytes so that it can be logged.
        base::log("shell", "event {} not sent: {}",
                  Json(name).dump(-1, ' ', false, Json::error_handler_t::replace), *refusal);
        return;
    }
    // On the main thread, in order with every other event, reply and channel send.
    post_to_main([link = std::weak_ptr<Link>(m_link), target = std::move(target), name = std::move(name),
                  payload = std::move(payload)]() {
        auto l = link.lock();
        if (!l || !l->app)
            return;
        App& app = *l->app;
        for (Window* w : app.windows()) {
            // A window is skipped if a target is given and its label differs, or if it is showing
            // content that is not the application's own.
            if ((target && w->label() != *target) || !w->shows_own_content())
                continue;
            for (const Channel& listener : w->page()->listeners.of(name))
                listener.send(payload);
        }
        // These listeners get the event whatever its target was. The loop goes over a copy, so a
        // listener may call listen for the same name without invalidating it.
        if (auto it = app.m_listeners.find(name); it != app.m_listeners.end())
            for (const auto& listener : std::vector(it->second))
                listener(payload);
    });
}

void App::listen(std::string name, std::function<void(const Json&)> listener) {
    // Registering twice for a name means being called twice, in order of registration. The map has
    // no lock and is read on the main thread, so this belongs there too.
    m_listeners[std::move(name)].push_back(std::move(listener));
}

void App::deliver(std::string_view label, uint64_t serial, uint64_t page, ipc::PageMessage message) {
    Window* w = window(label);
    // All three must match: a message made for page 2 of a window is dropped once that window is
    // on page 3, or once its label belongs to another window.
    if (w && w->serial() == serial && w->page_number() == page)
        w->queue_message(std::move(message));
}

void App::handle_scheme_request(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (auto name = ipc::command_of_path(path))
        handle_call(request, std::move(*name));
    else
        serve_asset(request, path);
}

void App::serve_asset(WebKitURISchemeRequest* request, std::string_view path) {
    std::optional<ServedAsset> asset = m_options.assets ? m_options.assets(path) : std::nullopt;
    if (!asset) {
        // The path goes in as an argument to "%s", so a percent sign in it is not read as a
        // format. WebKit copies the error, so it is freed here.
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", std::string(path).c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish_request(request, 200, asset->content_type, std::move(asset->body), asset->csp);
}

void App::handle_call(WebKitURISchemeRequest* request, std::string name) {
    Window* window = window_of_view(webkit_uri_scheme_request_get_web_view(request));
    // window is null when the view belongs to no window. This check has to refuse that case,
    // because the code below it dereferences the pointer.
    if (auto refusal = refuse_source(request, name, window, m_own_origin)) {
        reject_request(request, 403, *refusal);
        return;
    }
    auto call = read_call(request, name);
    if (!call) {
        // The error's kind carries the HTTP status to answer with, and its message becomes the
        // text.
        reject_request(request, static_cast<int>(call.error().kind.as<CallFault>().value()),
                       call.error().message);
        return;
    }

    uint64_t call_id = m_next_call++;
    // Stored before the command is dispatched, so an answer made at once still finds its entry.
    // The retained reference keeps the request alive until then.
    m_pending.emplace(call_id, PendingCall{GObjectPtr<WebKitURISchemeRequest>::retain(request),
                                           window->label(), window->serial()});
    call->reply = Responder(std::make_shared<ViewCaller>(m_link, *window), call_id);

    if (name.starts_with("plugin:")) {
        m_plugins.route(std::move(*call), window->label(), m_options.plugin_check);
        return;
    }
    // Copied first, because the call is moved into the handler and the responder is still needed
    // if the handler turns the command down.
    Responder reply = call->reply;
    // A handler that returns false has not taken the command, so the page gets an error instead of
    // waiting for an answer that will not come.
    if (!m_command_handler || !m_command_handler(std::move(*call)))
        reply.error_text(fmt::format("Command {} not found", name));
}

void App::finish_call(uint64_t call_id, CommandReply reply) {
    auto it = m_pending.find(call_id);
    if (it == m_pending.end())
        return; // the calling view has gone
    PendingCall call = std::move(it->second);
    // Removed before the request is finished, so each call is answered at most once.
    m_pending.erase(it);
    // Sends made before this answer reach the page first.
    if (Window* w = window(call.label); w && w->serial() == call.window_serial)
        w->flush_messages();
    ipc::HttpReply http = ipc::http_reply(std::move(reply));
    finish_request(call.request.get(), http.status, http.content_type, std::move(http.body));
}

} // namespace shell
