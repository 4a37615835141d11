/*
 * Puts tray icons on the session bus, where the desktop's tray host reads them. Trays::add checks
 * for a watcher, registers an object whose properties come from TrayItem::property_for_bus,
 * exports the menu beside it and then announces the item to the watcher. Setters store the new
 * value first and then emit a signal, upon which the host reads the property again; the menu goes
 * through the dbusmenu server instead. What ties an item to the bus lives in its Bus, so dropping
 * that takes the item off while the object itself can live on.
 */
#include "shell/window/tray.hpp"

#include "base/log.hpp"
#include "shell/app/app.hpp"
#include "shell/platform/gobject_ptr.hpp"
#include "shell/window/page_menu.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

namespace shell {

namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* NO_TRAY = "This desktop shows no tray icons.";
// Bus calls on the main thread are local and short; a bus that does not answer in this time
// counts as a desktop without a tray.
constexpr int BUS_TIMEOUT_MS = 2000;
// GDBus checks calls against this description before they reach the functions below. A property
// added here also needs a branch in property_for_bus.
constexpr const char* ITEM_XML = R"xml(<node><interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
<property name="WindowId" type="i" access="read"/><property name="IconName" type="s" access="read"/>
<property name="IconPixmap" type="a(iiay)" access="read"/>
<property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
<property name="ItemIsMenu" type="b" access="read"/><property name="Menu" type="o" access="read"/>
<method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
<signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
<signal name="NewStatus"><arg type="s"/></signal>
</interface></node>)xml";

// Numbers the object paths: the first item gets /StatusNotifierItem/1, the next
// /StatusNotifierItem/2. Items share the process's session connection, so two of them must not
// have the same path.
uint64_t next_item = 1;

GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr); // lives with the process
    return node->interfaces[0];
}

// The pixels as the item interface carries them: ARGB32 in network byte order.
GVariant* pixmaps(const Image* image) {
    GVariantBuilder builder;
    // The type is given in full because without an image the array stays empty, and an empty array
    // cannot infer its element type.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (image) {
        std::string argb(image->rgba.size(), '\0');
        // Moves alpha from last to first: the bytes 10 20 30 FF become FF 10 20 30. The test on i
        // + 3 admits only whole pixels, so with 6 bytes just the first 4 are converted and the
        // last 2 stay zero.
        for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
            argb[i] = image->rgba[i + 3];
            argb[i + 1] = image->rgba[i];
            argb[i + 2] = image->rgba[i + 1];
            argb[i + 3] = image->rgba[i + 2];
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", image->width, image->height, bytes);
    }
    return g_variant_builder_end(&builder);
}

void on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer) {
    // The item is a menu: the tray host shows it; clicks on the icon itself do nothing here.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer item);

void on_registered(GObject* connection, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    if (reply)
        g_variant_unref(reply);
    // A refusal is only logged: add has returned by now and the item stays registered on the bus.
    if (error) {
        base::log("tray", "the watcher refused the tray icon: {}", error->message);
        g_error_free(error);
    }
}

// The empty third slot is the property setter; the interface declares its properties read-only.
const GDBusInterfaceVTable VTABLE = {on_method, on_get_property, nullptr, {}};

} // namespace

// Everything that exists only while the item is on the bus. The registration holds a bare pointer
// to the TrayItem, so this must be gone before the item is.
struct TrayItem::Bus {
    GObjectPtr<GDBusConnection> connection;
    guint registration = 0;
    GObjectPtr<DbusmenuServer> menu_server;
    GObjectPtr<GtkWidget> menu_widget; // the GTK menu the exported one mirrors
    ~Bus() {
        // The destructor's body runs before the members are released, so the connection is still
        // there to unregister from. A registration of 0 means that registering failed.
        if (registration)
            g_dbus_connection_unregister_object(connection.get(), registration);
        if (menu_widget)
            gtk_widget_destroy(menu_widget.get());
    }
};

namespace {

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer item) {
    return static_cast<TrayItem*>(item)->property_for_bus(name);
}

} // namespace

TrayItem::TrayItem(App& app, TrayOptions options) : m_app(app), m_options(std::move(options)) {
    m_path = fmt::format("/StatusNotifierItem/{}", next_item++);
}

// Defined here because destroying the unique_ptr needs the complete Bus type. m_bus is the last
// member and so goes first, while the options that the getter reads are still intact.
TrayItem::~TrayItem() = default;

GVariant* TrayItem::property_for_bus(std::string_view name) const {
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(m_options.id.c_str());
    if (name == "Title")
        return g_variant_new_string(m_options.title.c_str());
    // The same two words are sent with NewStatus in set_visible and must stay in step with it.
    if (name == "Status")
        return g_variant_new_string(m_visible ? "Active" : "Passive");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    if (name == "IconName")
        return g_variant_new_string("");
    if (name == "IconPixmap")
        return pixmaps(m_options.icon.get());
    // The fields are icon name, icon pixels, title and text; the tooltip goes in as the title and
    // the rest stays empty.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), m_options.tooltip.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(TRUE);
    // Must be the path that Trays::add gives to the menu server.
    if (name == "Menu")
        return g_variant_new_object_path((m_path + "/Menu").c_str());
    return nullptr;
}

void TrayItem::emit(const char* signal, GVariant* arguments) {
    if (!m_bus) {
        // The arguments arrive as a floating value that nobody owns yet. Sinking it and dropping
        // the reference frees it, where otherwise the bus call would have taken it over.
        if (arguments)
            g_variant_unref(g_variant_ref_sink(arguments));
        return;
    }
    g_dbus_connection_emit_signal(m_bus->connection.get(), nullptr, m_path.c_str(), ITEM_INTERFACE, signal,
                                  arguments, nullptr);
}

// Builds the GTK menu anew and has dbusmenu mirror it. Does nothing off the bus; a menu set before
// then is kept in the options, and add calls this once the server exists.
void TrayItem::export_menu() {
    if (!m_bus)
        return;
    if (m_bus->menu_widget)
        gtk_widget_destroy(m_bus->menu_widget.get());
    m_bus->menu_widget = {};
    DbusmenuMenuitem* root = nullptr;
    if (m_options.menu) {
        m_bus->menu_widget = GObjectPtr<GtkWidget>::adopt(make_menu_widget(m_app, m_options.menu, "main"));
        root = dbusmenu_gtk_parse_menu_structure(m_bus->menu_widget.get());
    } else {
        // Without a menu an empty root is exported, which also replaces the entries of an earlier
        // menu.
        root = dbusmenu_menuitem_new();
    }
    dbusmenu_server_set_root(m_bus->menu_server.get(), root);
    // The server keeps a reference of its own to the root, so ours is given back.
    g_object_unref(root);
}

void TrayItem::set_icon(std::shared_ptr<const Image> icon) {
    m_options.icon = std::move(icon);
    emit("NewIcon", nullptr);
}

void TrayItem::set_menu(std::shared_ptr<PageMenu> menu) {
    m_options.menu = std::move(menu);
    export_menu();
}

void TrayItem::set_title(std::string title) {
    m_options.title = std::move(title);
    emit("NewTitle", nullptr);
}

void TrayItem::set_tooltip(std::string tooltip) {
    m_options.tooltip = std::move(tooltip);
    emit("NewToolTip", nullptr);
}

void TrayItem::set_visible(bool visible) {
    m_visible = visible;
    emit("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
}

void TrayItem::remove() {
    m_bus.reset();
}

base::Result<std::shared_ptr<TrayItem>> Trays::add(TrayOptions options) {
    // find reports only items still on the bus, so the id of a removed item can be used again even
    // while someone holds the old object.
    if (auto existing = find(options.id))
        return base::fail(fmt::format("A tray icon with the id {} already exists.", options.id));
    GError* error = nullptr;
    auto connection = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    // The same error variable serves the next call, and GLib expects it to be null on entry.
    g_clear_error(&error);
    if (!connection)
        return base::fail(NO_TRAY);
    GVariant* owned = g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", WATCHER), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        BUS_TIMEOUT_MS, nullptr, &error);
    g_clear_error(&error);
    // Stays FALSE when the call fails or times out, so a silent bus and a missing watcher end in
    // the same answer.
    gboolean has_watcher = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &has_watcher);
        g_variant_unref(owned);
    }
    if (!has_watcher)
        return base::fail(NO_TRAY);

    auto item = std::make_shared<TrayItem>(m_app, std::move(options));
    item->m_bus = std::make_unique<TrayItem::Bus>();
    item->m_bus->connection = std::move(connection);
    item->m_bus->registration =
        g_dbus_connection_register_object(item->m_bus->connection.get(), item->m_path.c_str(),
                                          item_interface(), &VTABLE, item.get(), nullptr, &error);
    g_clear_error(&error);
    // Returning drops the only reference to the item, and its Bus cleans up with a registration of
    // 0.
    if (!item->m_bus->registration)
        return base::fail(NO_TRAY);
    item->m_bus->menu_server =
        GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new((item->m_path + "/Menu").c_str()));
    // The menu is in place before the item is announced, since the host may ask for it right away.
    item->export_menu();
    // Asked without waiting: a host reads the item's properties as soon as it hears of it, and
    // it must find the main thread free to answer.
    g_dbus_connection_call(item->m_bus->connection.get(), WATCHER, "/StatusNotifierWatcher", WATCHER,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", item->m_path.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, nullptr);
    // The map holds a weak reference: the caller's pointer alone keeps the icon alive.
    m_items[item->id()] = item;
    return item;
}

std::shared_ptr<TrayItem> Trays::find(std::string_view id) const {
    auto it = m_items.find(id);
    if (it == m_items.end())
        return nullptr;
    // The lock fails once the last holder has let go; an item that was removed but is still held
    // is filtered out by on_bus.
    auto item = it->second.lock();
    return item && item->on_bus() ? item : nullptr;
}

} // namespace shell
