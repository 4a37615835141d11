/*
 * Keeps menus made by a page as plain values and builds GTK widgets from a copy of them when one
 * is shown. PageMenus::popup and set_as_window_menu take that copy under the menu's lock; fill and
 * make_item then recurse through it and give each item except separators an ItemLink for its
 * clicks. A click returns through on_activate, which either runs a predefined action or stores a
 * changed check mark and reports the id to the App. Edits to the values do not touch widgets
 * already built; they appear when the menu is next made.
 */
#include "shell/window/page_menu.hpp"

#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "shell/platform/gobject_ptr.hpp"
#include "shell/window/menu.hpp"
#include "shell/window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace shell {

namespace {

struct Predefined {
    const char* name;
    const char* label;
};
// Supplies the accepted names and the default labels, while run_predefined has its own chain of
// names: a new entry needs a branch there, or its click does nothing.
constexpr Predefined PREDEFINED[] = {
    {"separator", ""},
    {"copy", "Copy"},
    {"cut", "Cut"},
    {"paste", "Paste"},
    {"select_all", "Select All"},
    {"undo", "Undo"},
    {"redo", "Redo"},
    {"minimize", "Minimize"},
    {"maximize", "Maximize"},
    {"fullscreen", "Full Screen"},
    {"close_window", "Close Window"},
    {"quit", "Quit"},
};

// What a click on one item needs; owned by the item's signal connection.
struct ItemLink {
    // Borrowed; the App must outlive the items.
    App* app;
    // Weak, because the PageMenu owns its popup, whose items own these links: a strong pointer
    // would close a cycle and neither would ever be freed.
    std::weak_ptr<PageMenu> menu;
    // A label instead of a pointer: the window is looked up at the click, so one closed in the
    // meantime is simply not found.
    std::string window;
    PageMenuItem::Kind kind;
    std::string id;
    std::string predefined;
};

// GLib calls this when the signal connection ends, at the latest with the item, so each link is
// deleted once.
void free_link(gpointer data, GClosure*) {
    delete static_cast<ItemLink*>(data);
}

// Quitting comes first since it needs no window; every other action is dropped when the window is
// gone.
void run_predefined(App& app, const std::string& label, const std::string& name) {
    if (name == "quit")
        return app.request_exit();
    Window* window = app.window(label);
    if (!window)
        return;
    GtkWindow* gtk = window->gtk_window();
    if (name == "minimize")
        return gtk_window_iconify(gtk);
    if (name == "maximize")
        return gtk_window_maximize(gtk);
    if (name == "fullscreen")
        return gtk_window_fullscreen(gtk);
    // Acts like the close button of the window frame: handlers of the window's delete event still
    // get their say.
    if (name == "close_window")
        return gtk_window_close(gtk);
    const char* command = name == "copy"         ? WEBKIT_EDITING_COMMAND_COPY
                          : name == "cut"        ? WEBKIT_EDITING_COMMAND_CUT
                          : name == "paste"      ? WEBKIT_EDITING_COMMAND_PASTE
                          : name == "select_all" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                          : name == "undo"       ? WEBKIT_EDITING_COMMAND_UNDO
                          : name == "redo"       ? WEBKIT_EDITING_COMMAND_REDO
                                                 : nullptr;
    // An unmatched name leaves the command null and nothing happens.
    if (command && window->web_view())
        webkit_web_view_execute_editing_command(window->web_view(), command);
}

// The order sets what the receiver sees: predefined items return before any click is reported, and
// a check item's new mark is stored before its id goes out.
void on_activate(GtkMenuItem* item, gpointer data) {
    auto* link = static_cast<ItemLink*>(data);
    if (gtk_menu_item_get_submenu(item))
        return; // opening a submenu is no click
    if (link->kind == PageMenuItem::Kind::Predefined)
        return run_predefined(*link->app, link->window, link->predefined);
    // If the page has already let the menu go, no mark is stored, but the click is still reported.
    if (link->kind == PageMenuItem::Kind::Check)
        if (auto menu = link->menu.lock()) {
            // GTK flips the mark before connected handlers run, so this reads the new state.
            const bool mark = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
            // The menu's lock is held during this edit only and is free again before menu_clicked,
            // so the receiver may read or change the menu.
            menu->change(link->id, [mark](PageMenuItem& i) { i.checked = mark; });
        }
    link->app->menu_clicked(link->id);
}

// The pixels are 8-bit RGBA without row padding: 16 by 16 means 64 bytes a row and 1024 in all.
// g_bytes_new copies them and the pixbuf holds its own reference to the copy, so the image may go
// afterwards.
GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

// Declared ahead because fill and make_item call each other for submenus.
GtkWidget* make_item(App& app, const std::shared_ptr<PageMenu>& menu, const std::string& window,
                     const PageMenuItem& value);

void fill(GtkWidget* shell, App& app, const std::shared_ptr<PageMenu>& menu, const std::string& window,
          const std::vector<PageMenuItem>& items) {
    for (const auto& item : items)
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), make_item(app, menu, window, item));
}

// A new floating widget for one item.
GtkWidget* make_item(App& app, const std::shared_ptr<PageMenu>& menu, const std::string& window,
                     const PageMenuItem& value) {
    using Kind = PageMenuItem::Kind;
    // Needs no id, label or link, as a separator cannot be clicked.
    if (value.kind == Kind::Predefined && value.predefined == "separator")
        return gtk_separator_menu_item_new();
    std::string text = value.text;
    // A text given by the page wins; otherwise "select_all" shows as "Select All".
    if (value.kind == Kind::Predefined && text.empty())
        for (const auto& p : PREDEFINED)
            if (value.predefined == p.name)
                text = p.label;
    // The label is made by hand so that it can display a shortcut without one being registered: no
    // accelerator group is involved, so the keys shown fire nothing through GTK.
    GtkWidget* item = value.kind == Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    GtkWidget* label = gtk_accel_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    if (value.accelerator)
        if (auto accelerator = parse_accelerator(*value.accelerator))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator->key,
                                      static_cast<GdkModifierType>(accelerator->modifiers));
    // An icon item without an image falls through to the plain label.
    if (value.kind == Kind::Icon && value.icon) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        auto pixbuf = pixbuf_of(*value.icon);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        gtk_container_add(GTK_CONTAINER(item), label);
    }
    if (value.kind == Kind::Check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), value.checked); // before the handler
    if (value.kind == Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        fill(submenu, app, menu, window, value.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    }
    // Same key as in menu.cpp, which lets MenuItem read the id when this menu is a window's bar.
    g_object_set_data_full(G_OBJECT(item), "shell-menu-id", g_strdup(value.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, value.enabled);
    auto* link = new ItemLink{&app, menu, window, value.kind, value.id, value.predefined};
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), link, free_link, GConnectFlags(0));
    return item;
}

// Looks at the top level only, so remove cannot reach an item inside a submenu, although get and
// change can.
std::vector<PageMenuItem>::iterator find_top(std::vector<PageMenuItem>& items, std::string_view id) {
    return std::ranges::find_if(items, [id](const PageMenuItem& i) { return i.id == id; });
}

// Visits an item, then its children, then its next sibling; with duplicate ids the first in that
// order wins. The pointer leads into the vectors and holds only while the caller keeps the lock
// and adds or removes nothing.
PageMenuItem* find_deep(std::vector<PageMenuItem>& items, std::string_view id) {
    for (auto& item : items) {
        if (item.id == id)
            return &item;
        if (auto* inner = find_deep(item.items, id))
            return inner;
    }
    return nullptr;
}

} // namespace

// The lock is released once items() has made its copy, so no GTK call runs under it.
GtkWidget* make_menu_widget(App& app, const std::shared_ptr<PageMenu>& menu, const std::string& window) {
    GtkWidget* gtk_menu = gtk_menu_new();
    fill(gtk_menu, app, menu, window, menu->items());
    return gtk_menu;
}

bool known_predefined(std::string_view name) {
    return std::ranges::any_of(PREDEFINED, [name](const Predefined& p) { return name == p.name; });
}

// Submenus are copied in full, but icons are shared through their pointers.
std::vector<PageMenuItem> PageMenu::items() const {
    std::lock_guard lock(m_mutex);
    return m_items;
}

void PageMenu::insert(size_t position, std::vector<PageMenuItem> items) {
    std::lock_guard lock(m_mutex);
    // The position is clamped: 10 in a menu of 3 items inserts at 3.
    auto at = m_items.begin() + std::ptrdiff_t(std::min(position, m_items.size()));
    m_items.insert(at, std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

void PageMenu::append(std::vector<PageMenuItem> items) {
    // Relies on the clamp in insert, and takes no lock itself because insert does and the mutex is
    // not recursive.
    insert(SIZE_MAX, std::move(items));
}

bool PageMenu::remove(std::string_view id) {
    std::lock_guard lock(m_mutex);
    auto it = find_top(m_items, id);
    if (it == m_items.end())
        return false;
    m_items.erase(it);
    return true;
}

std::optional<PageMenuItem> PageMenu::remove_at(size_t position) {
    std::lock_guard lock(m_mutex);
    if (position >= m_items.size())
        return std::nullopt;
    // Moved out before the erase, which would otherwise destroy it.
    PageMenuItem removed = std::move(m_items[position]);
    m_items.erase(m_items.begin() + std::ptrdiff_t(position));
    return removed;
}

std::optional<PageMenuItem> PageMenu::get(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    // The cast lets find_deep serve here too; nothing is modified, and the item is copied out
    // while the lock is held.
    auto& items = const_cast<std::vector<PageMenuItem>&>(m_items);
    if (auto* item = find_deep(items, id))
        return *item;
    return std::nullopt;
}

bool PageMenu::change(std::string_view id, const std::function<void(PageMenuItem&)>& edit) {
    std::lock_guard lock(m_mutex);
    auto* item = find_deep(m_items, id);
    if (!item)
        return false;
    // Runs under the lock: the callback must not call this menu again, which would deadlock, nor
    // keep the reference.
    edit(*item);
    return true;
}

base::Result<void> PageMenus::popup(const std::shared_ptr<PageMenu>& menu, std::string_view label,
                                    std::optional<double> x, std::optional<double> y) {
    if (!is_main_thread())
        return base::fail("menus are shown on the main thread only");
    Window* window = m_app.window(label);
    if (!window || !window->web_view())
        return base::fail("window not found");
    GtkWidget* gtk_menu = gtk_menu_new();
    fill(gtk_menu, m_app, menu, std::string(label), menu->items());
    // The menu lives until the next popup of the same page menu, or until the page lets it go.
    g_object_ref_sink(gtk_menu);
    menu->m_popup = gtk_menu;
    // The assignment drops the previous popup, whose deleter destroys it and gives back the
    // reference taken by ref_sink.
    menu->m_popup_ref = std::shared_ptr<void>(gtk_menu, [](void* widget) {
        gtk_widget_destroy(GTK_WIDGET(widget));
        g_object_unref(widget);
    });
    gtk_menu_attach_to_widget(GTK_MENU(gtk_menu), GTK_WIDGET(window->web_view()), nullptr);
    gtk_widget_show_all(gtk_menu);
    // GTK places and grabs a popup after the input event that asked for it; a page's request
    // comes through the command channel, long after that event, so the press is made again here
    // where the pointer is now.
    GdkWindow* area = gtk_widget_get_window(GTK_WIDGET(window->web_view()));
    // A web view that is not realized has no GdkWindow. The new menu is already stored by now, so
    // last_popup returns it even after this failure.
    if (!area)
        return base::fail("the window is not shown");
    // GTK returns a copy or null, so in both cases the event is ours to free at the end.
    GdkEvent* trigger = gtk_get_current_event();
    if (!trigger) {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(area)));
        trigger = gdk_event_new(GDK_BUTTON_PRESS);
        // gdk_event_free releases the event's window, so the event needs a reference of its own.
        trigger->button.window = GDK_WINDOW(g_object_ref(area));
        trigger->button.button = 3;
        trigger->button.time = GDK_CURRENT_TIME;
        if (pointer) {
            gdk_window_get_device_position_double(area, pointer, &trigger->button.x, &trigger->button.y,
                                                  nullptr);
            gdk_event_set_device(trigger, pointer);
        }
    }
    if (x && y) {
        // Fractions are cut off: 10.7, 20.2 becomes a one-pixel rectangle at 10, 20, and the
        // menu's top left corner goes there. With only one coordinate given, the pointer decides
        // instead.
        GdkRectangle at{int(*x), int(*y), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(gtk_menu), area, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               trigger);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(gtk_menu), trigger);
    }
    gdk_event_free(trigger);
    return {};
}

base::Result<void> PageMenus::set_as_window_menu(const std::shared_ptr<PageMenu>& menu,
                                                 std::string_view label) {
    if (!is_main_thread())
        return base::fail("menus are shown on the main thread only");
    Window* window = m_app.window(label);
    if (!window)
        return base::fail("window not found");
    auto bar = GObjectPtr<GtkWidget>::adopt(gtk_menu_bar_new());
    fill(bar.get(), m_app, menu, std::string(label), menu->items());
    // The window takes a group along with each bar; this one stays empty, since make_item only
    // draws shortcuts.
    window->set_menu_bar(std::move(bar), GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new()));
    return {};
}

} // namespace shell
