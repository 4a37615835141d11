#pragma once
// The application over GtkApplication: the main loop, windows with labels, the private scheme
// that serves our pages and carries the command channel, events to pages, run events and the
// setup callback. Everything here runs on the main thread unless a function says otherwise.
//
// Who may call: only a web view made with the bridge, showing a page of our scheme, from a frame
// of our origin, presenting the view's token. Plugin commands ("plugin:<name>|<command>") are
// checked against the permission table before anything runs; every other name goes to the one
// command handler, and a name nobody handles is rejected with "Command {name} not found".

#include "base/error.hpp"
#include "shell/app/managed_state.hpp"
#include "shell/channel/command.hpp"
#include "shell/channel/events.hpp"
#include "shell/channel/plugin.hpp"
#include "shell/files/paths.hpp"
#include "shell/platform/gobject_ptr.hpp"
#include "shell/platform/opaque.hpp"
#include "shell/window/window.hpp"
#include "shell/window/window_control.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One file of our pages as the private scheme sends it.
struct ServedAsset {
    std::string body;
    std::string content_type;
    std::optional<std::string> csp; // the Content-Security-Policy header of HTML pages
};
// Serves a path of the private scheme; nullopt when nothing answers it.
using AssetServer = std::function<std::optional<ServedAsset>(std::string_view path)>;

class ExitRequest {
  public:
    explicit ExitRequest(std::optional<int> code) : m_code(code) {}
    std::optional<int> code() const { return m_code; }
    // Keeps the application running; only a request without an exit code can be prevented.
    void prevent() {
        if (!m_code)
            m_prevented = true;
    }
    bool prevented() const { return m_prevented; }

  private:
    std::optional<int> m_code;
    bool m_prevented = false;
};

struct RunEvent {
    enum class Kind { ExitRequested, Exit };
    Kind kind;
    ExitRequest* exit_request = nullptr; // set for ExitRequested
};

struct AppOptions {
    std::string app_id;
    std::string scheme = "app"; // the private scheme; pages are "<scheme>://localhost/<path>"
    Paths paths;
    AssetServer assets;
    PluginCheck plugin_check;
    // Called once on the main thread when the loop is ready; a failure ends start-up.
    std::function<base::Result<void>(class App&)> setup;
    std::function<void(class App&, RunEvent&)> on_run_event;
    std::function<void(Window&, LoadPhase)> on_page_load;
    // SIGTERM, SIGINT and SIGHUP ask to exit with 0, so a logout or a Ctrl-C still runs the
    // final-exit steps.
    bool exit_on_signals = false;
    // One instance per application id on the session bus: a later launch hands its arguments
    // and working folder to the first and ends with 0. Off, every process runs on its own, as
    // every process does when there is no bus; tests that share one bus keep it off.
    bool single_instance = false;
    // The first instance's receiver of a later launch: its arguments (program path first, bytes
    // as given) and its working folder. Main thread.
    std::function<void(class App&, std::vector<std::string> arguments, std::string working_folder)>
        on_second_launch;
};

class App final : public EventEmitter, public PluginRegistry, public RunControl, public WindowHost {
  public:
    explicit App(AppOptions options);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The application's one command handler. False leaves the request to the shell, which
    // rejects it as not found.
    void set_command_handler(std::function<bool(CommandRequest&&)> handler) {
        m_command_handler = std::move(handler);
    }
    // Installs a plugin's command handler under its plugin name ("fs" for "plugin:fs|...").
    void add_plugin(std::string name, PluginHandler handler) override;
    WindowControl* window_control() override { return &m_window_control; }
    RunControl* run_control() override { return this; }

    // Runs the main loop until the application exits; returns the exit code. With single
    // instance on and another instance already running, hands `argv` (program path first) and
    // the working folder over to it instead and returns 0 (1 when the hand-over failed).
    int run();
    int run(int argc, char** argv);

    // Creates a window with its web view; refuses a label already in use.
    base::Result<Window*> create_window(const WindowOptions& options) override;
    Window* window(std::string_view label) const override;
    std::vector<Window*> windows() const override;
    // The windows on the screen or meant to be (a minimised one counts); hidden views do not.
    std::vector<Window*> visible_windows() const;

    // Asks the application to exit. Without a code the run-event callback may prevent it. Also
    // what the "quit" action of the session bus and closing the last visible window ask.
    void request_exit(std::optional<int> code = std::nullopt) override;
    void prepare_restart() override;
    void end_restart(int code) override;

    // Sends to the listeners of every page of our content, then to the native listeners. Any
    // thread. A name that refuse_event_name refuses is dropped with a log line.
    void emit(std::string_view name, const Json& payload) override;
    // The same for the page of the web view labelled `label` only (plus the native listeners).
    void emit_to(std::string_view label, std::string_view name, const Json& payload) override;
    // The one receiver of clicks on native menu items, called on the main thread with the
    // clicked item's id.
    void set_on_menu_click(std::function<void(std::string_view id)> receiver) {
        m_on_menu_click = std::move(receiver);
    }
    void menu_clicked(std::string_view id) {
        if (m_on_menu_click)
            m_on_menu_click(id);
    }
    // Native listeners of application events; main thread.
    void listen(std::string name, std::function<void(const Json&)> listener);

    // The managed state, borrowed from its owner, which outlives the App; set before run().
    void set_state(ManagedState& state) { m_state = &state; }
    ManagedState& state() { return *m_state; }
    const Paths& paths() const { return m_options.paths; }
    const std::string& own_origin() const override { return m_own_origin; }
    // The URI of a page of our scheme ("index.html" -> "<scheme>://localhost/index.html").
    std::string page_uri(std::string_view path) const override;
    WebKitWebContext* web_context() const override { return m_context.get(); }

  private:
    struct Link;
    class ViewCaller;
    struct PendingCall {
        GObjectPtr<WebKitURISchemeRequest> request;
        std::string label;
        uint64_t window_serial = 0;
    };

    void on_activate();
    void on_hand_over(GVariant* parameter);
    int hand_over(int argc, char** argv);
    GtkApplication* gtk_application() const override { return m_gtk_app.get(); }
    void page_load(Window& window, LoadPhase phase) override;
    void window_destroyed(Window* window) override;
    void handle_scheme_request(WebKitURISchemeRequest* request);
    void serve_asset(WebKitURISchemeRequest* request, std::string_view path);
    void handle_call(WebKitURISchemeRequest* request, std::string name);
    void finish_call(uint64_t call_id, CommandReply reply);
    void deliver(std::string_view label, uint64_t serial, uint64_t page, ipc::PageMessage message);
    void send_event(std::optional<std::string> target, std::string name, Json payload);
    Window* window_of_view(WebKitWebView* view) const;
    void shut_down(int code);
    // Marks the exit and runs the final-exit event, once.
    void begin_exit(int code);
    void end_loop();
    void watch_signals();

    AppOptions m_options;
    ManagedState* m_state = nullptr;
    std::string m_own_origin;
    GObjectPtr<GtkApplication> m_gtk_app;
    GObjectPtr<WebKitWebsiteDataManager> m_data_manager;
    GObjectPtr<WebKitWebContext> m_context;
    std::shared_ptr<Link> m_link;
    std::function<bool(CommandRequest&&)> m_command_handler;
    std::function<void(std::string_view)> m_on_menu_click;
    PluginRoutes m_plugins;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::map<std::string, std::vector<std::function<void(const Json&)>>, std::less<>> m_listeners;
    std::map<uint64_t, PendingCall> m_pending;
    uint64_t m_next_call = 1;
    uint64_t m_next_serial = 1;
    bool m_activated = false;
    bool m_exiting = false;
    bool m_owns_name = false;               // the single-instance name, which a restart gives up first
    std::vector<unsigned> m_signal_sources; // GLib source ids
    int m_exit_code = 0;
    WindowControl m_window_control{*this};
};

} // namespace shell
