/*
 * Builds an application window around a web view and keeps the two in step with the host. The
 * constructor sets up scripts, the view and the window's traits, connects the signals and starts
 * the first load; WindowSignals then carries GTK's and WebKit's events back into the Window.
 * Messages for the page gather in an outbox that flush_messages delivers as one script, and that
 * is emptied when a new load starts. The widget can be destroyed before the Window object is, so
 * methods test m_destroyed or m_view before they touch it.
 */
#include "shell/window/window.hpp"

#include "base/crypto.hpp"
#include "base/log.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

namespace {

// The 16 random bytes become 32 hexadecimal digits.
std::string new_token() {
    auto bytes = base::crypto::random_bytes(16);
    if (!bytes)
        return {}; // an empty token admits no call
    return base::crypto::hex_lower(*bytes);
}

// A null allow list puts the script into pages of any address; a list must end with a null entry.
void add_script(WebKitUserContentManager* manager, const std::string& source, InitScript::Frames frames,
                const char* const* allow_list) {
    auto script = webkit_user_script_new(source.c_str(),
                                         frames == InitScript::Frames::MainFrame
                                             ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                             : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace

// Static functions in the shape the C signals call; `self` is the Window given when they were
// connected.
struct WindowSignals {
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    // A script's window.open: no window is made, the address goes to on_new_window.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
};

std::unique_ptr<Window> WindowHost::make_window(const WindowOptions& options, uint64_t serial) {
    return std::unique_ptr<Window>(new Window(*this, options, serial));
}

Window::Window(WindowHost& host, const WindowOptions& options, uint64_t serial)
    : m_host(host), m_label(options.label), m_bridge(options.bridge), m_serial(serial),
      m_on_new_window(options.on_new_window), m_traits{.minimizable = options.minimizable,
                                                       .maximizable = options.maximizable,
                                                       .always_on_top = options.always_on_top,
                                                       .min_width = options.min_width.value_or(0),
                                                       .min_height = options.min_height.value_or(0)} {
    // The manager is filled before the view exists, so the first document already gets its
    // scripts.
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    if (m_bridge == ipc::Bridge::Granted) {
        m_token = new_token();
        // Only documents of our own origin get the bridge; frames of other origins never see it,
        // and the script itself refuses a frame of ours that has a foreign frame above it.
        std::string pattern = host.own_origin() + "/*";
        const char* allow[] = {pattern.c_str(), nullptr};
        add_script(manager.get(), ipc::bridge_script(m_token, host.own_origin()),
                   InitScript::Frames::AllFrames, allow);
    }
    for (const auto& script : options.init_scripts)
        add_script(manager.get(), script.source, script.frames, nullptr);

    // The context and the content manager can be given to a web view only at construction.
    auto view = GObjectPtr<GtkWidget>::adopt(
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.web_context(),
                                "user-content-manager", manager.get(), nullptr)));
    m_view = WEBKIT_WEB_VIEW(view.get());

    // GTK owns toplevels; this reference keeps the widget valid until the window is gone.
    m_window = GObjectPtr<GtkWidget>::retain(gtk_application_window_new(host.gtk_application()));
    GtkWindow* window = GTK_WINDOW(m_window.get());
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_decorated(window, options.decorations);
    // The pixbuf reads width * 4 bytes per row without knowing the buffer's length, so the size is
    // checked first: a 32 by 32 icon needs 4096 bytes. The product is formed in size_t so that
    // large sizes do not overflow int.
    if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
        options.icon->rgba.size() >= size_t(options.icon->width) * size_t(options.icon->height) * 4) {
        // The pixels are constant data of the program, so the pixbuf may borrow them.
        auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
            options.icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, options.icon->width, options.icon->height,
            options.icon->width * 4, nullptr, nullptr));
        gtk_window_set_icon(window, pixbuf.get());
    }
    if (options.maximized)
        gtk_window_maximize(window);
    if (options.fullscreen)
        gtk_window_fullscreen(window);
    // A bound that was not given goes in as 0.
    if (options.min_width || options.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = options.min_width.value_or(0);
        geometry.min_height = options.min_height.value_or(0);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // Centring wins over a position. With only x = 100 given, the window goes to (100, 0).
    if (options.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    else if (options.x || options.y)
        gtk_window_move(window, options.x.value_or(0), options.y.value_or(0));
    if (options.always_on_top)
        gtk_window_set_keep_above(window, TRUE);
    if (!options.focus)
        gtk_window_set_focus_on_map(window, FALSE);
    // A box, so that a menu bar can sit above the web view.
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view is packed from the end and takes the spare room; set_menu_bar packs from the start,
    // which puts the bar above it.
    gtk_box_pack_end(GTK_BOX(m_box), view.get(), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), m_box);

    // Connected before the window is shown, because showing it realizes it and on_realize would
    // otherwise miss its only chance to set the functions.
    g_signal_connect(m_window.get(), "realize", G_CALLBACK(&WindowSignals::on_realize), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(&WindowSignals::on_button_press), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&WindowSignals::on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&WindowSignals::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(&WindowSignals::on_create), this);
    g_signal_connect(m_window.get(), "destroy", G_CALLBACK(&WindowSignals::on_destroy), this);

    // An address with a scheme, recognised by "://", is loaded as it stands; a page name such as
    // settings.html is turned into an address by the host.
    std::string uri = options.url.find("://") == std::string::npos ? host.page_uri(options.url) : options.url;
    webkit_web_view_load_uri(m_view, uri.c_str());
    if (options.visible)
        gtk_widget_show_all(m_window.get());
}

GtkWindow* Window::gtk_window() const {
    return GTK_WINDOW(m_window.get());
}

Window::~Window() {
    // Signals first, so that no handler sees a half-destroyed window.
    if (m_view)
        g_signal_handlers_disconnect_by_data(m_view, this);
    // The widget is valid here even after GTK destroyed it, thanks to the reference held in
    // m_window. With on_destroy disconnected, the destroy call below does not report back to the
    // host.
    g_signal_handlers_disconnect_by_data(m_window.get(), this);
    if (!m_destroyed)
        gtk_widget_destroy(m_window.get());
    // Repeats the release made in on_destroy when GTK closed the window first, so release must
    // bear being called twice.
    m_page->release();
}

// Empty when the view is gone or has no address yet.
std::string Window::current_uri() const {
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri ? uri : "";
}

// Asks for the view's address afresh on each call, since the view may have moved on to a foreign
// page after the window was made.
bool Window::shows_own_content() const {
    return m_bridge == ipc::Bridge::Granted && ipc::origin_of(current_uri()) == m_host.own_origin();
}

bool Window::visible() const {
    return !m_destroyed && gtk_widget_get_visible(m_window.get());
}

void Window::set_zoom(double factor) {
    if (m_view)
        webkit_web_view_set_zoom_level(m_view, factor);
}

void Window::set_menu_bar(GObjectPtr<GtkWidget> bar, GObjectPtr<GtkAccelGroup> shortcuts) {
    if (m_destroyed)
        return;
    GtkWindow* window = gtk_window();
    // The old group must leave the window while m_menu_shortcuts still names it, that is, before
    // the moves below. A null bar or group simply removes the old one.
    if (m_menu_shortcuts)
        gtk_window_remove_accel_group(window, m_menu_shortcuts.get());
    if (m_menu_bar)
        gtk_widget_destroy(m_menu_bar.get()); // leaves the box; our reference ends with the move below
    m_menu_bar = std::move(bar);
    m_menu_shortcuts = std::move(shortcuts);
    if (m_menu_shortcuts)
        gtk_window_add_accel_group(window, m_menu_shortcuts.get());
    // GTK refreshes the window's table of shortcuts from an idle callback; a key pressed before
    // that ran would still find the old bar's shortcuts and pass the key on to the page.
    g_signal_emit_by_name(window, "keys-changed");
    if (m_menu_bar) {
        gtk_box_pack_start(GTK_BOX(m_box), m_menu_bar.get(), FALSE, FALSE, 0);
        gtk_widget_show_all(m_menu_bar.get());
    }
}

// Runs the script without a callback, so its result and its errors go nowhere.
void Window::evaluate(const std::string& script) {
    if (m_view && !m_destroyed)
        webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::flush_messages() {
    if (m_outbox.empty())
        return;
    // Swapping empties the outbox first, so a message queued during delivery waits for the next
    // flush. On a foreign page the batch is dropped undelivered.
    std::vector<ipc::PageMessage> batch;
    batch.swap(m_outbox);
    if (shows_own_content())
        evaluate(ipc::deliver_script(batch));
    // The batch goes now: its receipts give their channels' room back once the view has the script.
}

void WindowSignals::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // The old page's messages and resources go before the host hears of the new load, so whatever
    // the host queues in page_load belongs to the new page.
    if (event == WEBKIT_LOAD_STARTED) {
        // The page that was to receive them is going away, and with it what it held.
        window->m_outbox.clear();
        ++window->m_page_number;
        window->m_page->release();
        window->m_host.page_load(*window, LoadPhase::Started);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        window->m_host.page_load(*window, LoadPhase::Finished);
    }
}

GtkWidget* WindowSignals::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* window = static_cast<Window*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The address is handed over even though no view is made; the null returned below tells WebKit
    // so.
    if (window->m_on_new_window && uri && *uri)
        window->m_on_new_window(uri);
    return nullptr;
}

gboolean WindowSignals::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    // FALSE leaves ordinary navigations and responses to WebKit. New-window requests, such as a
    // link with target _blank, are ignored here and their address goes to on_new_window.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* window = static_cast<Window*>(self);
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    webkit_policy_decision_ignore(decision);
    if (window->m_on_new_window && uri)
        window->m_on_new_window(uri);
    return TRUE;
}

// Runs at realize because the functions belong to the GdkWindow, which does not exist earlier.
void WindowSignals::on_realize(GtkWidget* widget, gpointer self) {
    const auto& traits = static_cast<Window*>(self)->m_traits;
    if (traits.minimizable && traits.maximizable)
        return;
    // With GDK_FUNC_ALL set, the other bits name the functions taken away.
    int functions = GDK_FUNC_ALL;
    if (!traits.minimizable)
        functions |= GDK_FUNC_MINIMIZE;
    if (!traits.maximizable)
        functions |= GDK_FUNC_MAXIMIZE;
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
        gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

gboolean WindowSignals::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    // GDK reports a double click with extra events of other types; only plain presses are kept.
    // The position is in screen coordinates, cut to whole pixels.
    if (event->type == GDK_BUTTON_PRESS)
        static_cast<Window*>(self)->m_last_press = ButtonPress{event->button, static_cast<int>(event->x_root),
                                                               static_cast<int>(event->y_root), event->time};
    return FALSE; // the page still gets the press
}

void WindowSignals::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // Set before anything else, so that the Window's methods and its destructor leave the dying
    // widget alone.
    window->m_destroyed = true;
    window->m_view = nullptr;
    window->m_page->release(); // its listeners' channels hold the page state back
    // Comes last because nothing here touches the Window afterwards, which leaves the host free to
    // delete it during the call.
    window->m_host.window_destroyed(window);
}

} // namespace shell
