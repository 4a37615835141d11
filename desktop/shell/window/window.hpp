#pragma once
// A top-level window hosting one web view, both known by one label.
//
// Windows are made and owned by their host, the App (App::create_window), and live on the main
// thread. A window whose content is ours gets the command bridge; a window that shows public
// pages never does, whatever it navigates to.

#include "base/error.hpp"
#include "shell/channel/ipc.hpp"
#include "shell/channel/page.hpp"
#include "shell/platform/gobject_ptr.hpp"
#include "shell/platform/opaque.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class Window;

struct InitScript {
    enum class Frames { MainFrame, AllFrames };
    std::string source; // runs at document start, before the page's own scripts
    Frames frames = Frames::MainFrame;
};

enum class LoadPhase { Started, Finished };

// A borrowed view of constant pixels: RGBA, 8 bits per channel, rows from the top.
struct WindowIcon {
    std::span<const uint8_t> rgba;
    int width = 0;
    int height = 0;
};

struct WindowOptions {
    std::string label;
    std::string title;
    // A path of our private scheme ("index.html"), or an absolute URI for public content.
    std::string url;
    int width = 800;
    int height = 600;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool maximized = false;
    bool fullscreen = false;
    std::optional<WindowIcon> icon;
    ipc::Bridge bridge = ipc::Bridge::Granted;
    std::vector<InitScript> init_scripts;
    // Asked when the page wants a new window (target=_blank, window.open); the window itself is never made.
    std::function<void(const std::string& uri)> on_new_window;
    // Smallest inner size the window may take; none leaves it to GTK.
    std::optional<int> min_width;
    std::optional<int> min_height;
    // Where the window's top-left corner goes; `center` puts it in the middle of the screen.
    std::optional<int> x;
    std::optional<int> y;
    bool center = false;
    // Asked of the window manager: whether the window offers minimise and maximise.
    bool minimizable = true;
    bool maximizable = true;
    bool always_on_top = false;
    // Whether the window takes the focus when it is first shown.
    bool focus = true;
};

// What a window was made with that GTK keeps no getter for.
struct WindowTraits {
    bool minimizable = true;
    bool maximizable = true;
    bool always_on_top = false;
    int min_width = 0;
    int min_height = 0;
};

// The last button press the web view saw, in root-window coordinates: where a move drag starts.
struct ButtonPress {
    unsigned button = 0;
    int x_root = 0;
    int y_root = 0;
    uint32_t time = 0;
};

// The application that owns the windows, as a window and the window control reach it. The App
// is the one host. Main thread.
class WindowHost {
  public:
    virtual ~WindowHost() = default;

    // "<scheme>://localhost": the origin of our own pages.
    virtual const std::string& own_origin() const = 0;
    // The URI of a page of our scheme ("index.html" -> "<scheme>://localhost/index.html").
    virtual std::string page_uri(std::string_view path) const = 0;
    // Creates a window with its web view; refuses a label already in use.
    virtual base::Result<Window*> create_window(const WindowOptions& options) = 0;
    virtual Window* window(std::string_view label) const = 0;
    virtual std::vector<Window*> windows() const = 0;

  protected:
    // A new window of this host, which owns it from then on.
    std::unique_ptr<Window> make_window(const WindowOptions& options, uint64_t serial);

  private:
    // What only the host's windows ask and tell it.
    friend class Window;
    friend struct WindowSignals;
    virtual WebKitWebContext* web_context() const = 0;
    virtual GtkApplication* gtk_application() const = 0;
    virtual void page_load(Window& window, LoadPhase phase) = 0;
    virtual void window_destroyed(Window* window) = 0;
};

class Window {
  public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    // Borrowed; valid while the window lives.
    GtkWindow* gtk_window() const;
    WebKitWebView* web_view() const { return m_view; }
    ipc::Bridge bridge() const { return m_bridge; }
    const std::string& token() const { return m_token; }
    // Tells this window from a later one that reuses its label.
    uint64_t serial() const { return m_serial; }
    std::string current_uri() const;
    // Counts the pages this view has started to load; a page's calls carry its number.
    uint64_t page_number() const { return m_page_number; }
    // What the shell keeps for the page shown now; released when the next page starts loading.
    const std::shared_ptr<PageState>& page() const { return m_page; }

    // Whether the page shown now is served by our private scheme (and the view may receive events).
    bool shows_own_content() const;
    // Shown, or meant to be shown (a minimised window still is); a hidden view is not.
    bool visible() const;

    const WindowTraits& traits() const { return m_traits; }
    const std::optional<ButtonPress>& last_button_press() const { return m_last_press; }

    void set_zoom(double factor);

    // The menu bar above the web view, or null; borrowed.
    GtkWidget* menu_bar() const { return m_menu_bar.get(); }
    // Puts `bar` above the web view and makes `shortcuts` the window's; the previous bar is
    // destroyed and its shortcuts leave the window with it.
    void set_menu_bar(GObjectPtr<GtkWidget> bar, GObjectPtr<GtkAccelGroup> shortcuts);
    // Runs a script in the main frame's page world; fire and forget.
    void evaluate(const std::string& script);

    // Queued messages to the page, sent as one script when the main-thread queue drains.
    void queue_message(ipc::PageMessage message) { m_outbox.push_back(std::move(message)); }
    void flush_messages();

  private:
    friend class WindowHost;
    // The window's and the view's signal handlers (window.cpp).
    friend struct WindowSignals;
    Window(WindowHost& host, const WindowOptions& options, uint64_t serial);

    WindowHost& m_host;
    std::string m_label;
    ipc::Bridge m_bridge;
    std::string m_token;
    uint64_t m_serial = 0;
    uint64_t m_page_number = 0;
    std::shared_ptr<PageState> m_page = std::make_shared<PageState>();
    bool m_destroyed = false;
    GObjectPtr<GtkWidget> m_window;
    WebKitWebView* m_view = nullptr; // owned by m_window's widget tree
    GtkWidget* m_box = nullptr;      // the bar above the view; owned by m_window's widget tree
    GObjectPtr<GtkWidget> m_menu_bar;
    GObjectPtr<GtkAccelGroup> m_menu_shortcuts;
    std::function<void(const std::string&)> m_on_new_window;
    std::vector<ipc::PageMessage> m_outbox;
    WindowTraits m_traits;
    std::optional<ButtonPress> m_last_press;
};

} // namespace shell
