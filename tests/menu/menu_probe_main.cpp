// A probe build for the native menu bar: the application with the probe pages, plus commands
// that read the real GTK bar of the window "main", activate its items as a click does, and put
// key presses on the window as GTK delivers them, so that the bar's shortcuts and the page's
// key listeners both see them. With VANTLE_PROBE_MENU_DEFINITION naming a file, that text
// stands in for the built-in menu definition.
#include "app/run.hpp"
#include "base/panic.hpp"
#include "commands/road.hpp"
#include "menu/builder.hpp"
#include "menu/managed_state.hpp"
#include "shell/app/app.hpp"
#include "shell/channel/page.hpp"
#include "shell/window/menu.hpp"
#include "shell/window/page_menu.hpp"

#include "../shell/probe_commands.hpp"
#include "../shell/probe_program.hpp"

#include <cstdlib>
#include <fstream>
#include <gtk/gtk.h>
#include <sstream>

using namespace vantle::commands;

namespace {

const CommandSpec MENU_TABLE[] = {
    {"probe_menu_bar", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_menu_activate", {{{"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_menu_rebuild", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_menu_poison", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_watcher_log", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_window_bar", {{{"label", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_page_menu_activate",
     {{{"rid", "u32", false}, {"id", "string", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"probe_key", {{{"key", "string", false}, {"modifiers", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
};

const char* kind_name(shell::MenuItemKind kind) {
    switch (kind) {
    case shell::MenuItemKind::Normal:
        return "normal";
    case shell::MenuItemKind::Submenu:
        return "submenu";
    case shell::MenuItemKind::Check:
        return "check";
    case shell::MenuItemKind::Other:
        return "other";
    }
    return "";
}

// The bar as GTK holds it: kinds, ids, texts, states and the shortcut each item shows.
shell::Json describe(const std::vector<shell::MenuItem>& items) {
    shell::Json out = shell::Json::array();
    for (const auto& item : items) {
        GtkWidget* widget = item.widget();
        shell::Json node = {
            {"kind", GTK_IS_SEPARATOR_MENU_ITEM(widget) ? "separator" : kind_name(item.kind())},
            {"id", item.id()},
            {"text", item.text()},
            {"enabled", item.enabled()},
            {"visible", bool(gtk_widget_get_visible(widget))}};
        if (auto checked = item.checked())
            node["checked"] = *checked;
        // The shortcut as the window's accelerator group holds it.
        GList* closures = gtk_widget_list_accel_closures(widget);
        for (GList* c = closures; c; c = c->next) {
            auto* closure = static_cast<GClosure*>(c->data);
            GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
            GtkAccelKey* key = group ? gtk_accel_group_find(
                                           group,
                                           [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean {
                                               return found == wanted;
                                           },
                                           closure)
                                     : nullptr;
            if (key) {
                gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
                node["accelerator"] = name;
                g_free(name);
            }
        }
        g_list_free(closures);
        if (item.kind() == shell::MenuItemKind::Submenu)
            node["items"] = describe(item.items());
        out.push_back(std::move(node));
    }
    return out;
}

std::optional<shell::MenuItem> find(const std::vector<shell::MenuItem>& items, std::string_view id) {
    for (const auto& item : items) {
        if (item.id() == id)
            return item;
        if (auto inner = find(item.items(), id))
            return inner;
    }
    return std::nullopt;
}

// The item with that id in a GTK menu, at any depth.
GtkWidget* find_widget(GtkWidget* menu, std::string_view id) {
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c && !found; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "shell-menu-id"));
        if (item_id && id == item_id)
            found = item;
        else if (GTK_IS_MENU_ITEM(item))
            if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
                found = find_widget(submenu, id);
    }
    g_list_free(children);
    return found;
}

// A key press and its release on the toplevel, as the X server would deliver them.
void press(shell::Window& window, guint keyval, GdkModifierType modifiers) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) &&
        count > 0)
        keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
        event->key.send_event = FALSE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        event->key.length = 0;
        event->key.string = g_strdup("");
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

} // namespace

int main(int argc, char** argv) {
    probe::run_probe_program(argc, argv, [](Dispatcher& dispatcher, shell::App& app) {
        // Before start-up, which builds the bar from it.
        if (const char* definition = std::getenv("VANTLE_PROBE_MENU_DEFINITION"); definition && *definition) {
            std::ifstream file(definition, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            dispatcher.services()
                .state.get<vantle::menu::ManagedNativeMenuState>()
                .set_definition_for_testing(text.str());
        }
        dispatcher.add_table(MENU_TABLE);
        add(dispatcher, "probe_menu_bar", [&app](Call& call) {
            shell::Window* main = app.window("main");
            if (!main)
                return call.reply().error_text("no main window");
            GtkWidget* bar = main->menu_bar();
            shell::MenuBars bars(app);
            auto items = bars.bar_items("main");
            GtkAllocation bar_area{}, window_area{};
            if (bar)
                gtk_widget_get_allocation(bar, &bar_area);
            gtk_widget_get_allocation(GTK_WIDGET(main->gtk_window()), &window_area);
            call.reply().json(
                {{"items", items ? describe(*items) : shell::Json()},
                 {"bar_visible", bar && gtk_widget_get_visible(bar)},
                 {"bar_above_view",
                  bar && gtk_widget_get_parent(bar) == gtk_widget_get_parent(GTK_WIDGET(main->web_view()))},
                 {"bar_height", bar && gtk_widget_get_visible(bar) ? bar_area.height : 0},
                 {"window_height", window_area.height}});
        });
        // What a click does: GTK activates the item (a check item changes its mark first).
        add(dispatcher, "probe_menu_activate", [&app](Call& call, std::string id) {
            shell::MenuBars bars(app);
            auto items = bars.bar_items("main");
            auto item = items ? find(*items, id) : std::nullopt;
            if (!item)
                return call.reply().error_text("no such item: " + id);
            gtk_menu_item_activate(GTK_MENU_ITEM(item->widget()));
            call.reply().json(nullptr);
        });
        // A rebuild from an empty state of the editor's: the live marks carry over.
        add(dispatcher, "probe_menu_rebuild", [&app](Call& call) {
            shell::MenuBars bars(app);
            auto built = vantle::menu::rebuild_native_menu(
                &bars, {}, call.state<vantle::menu::ManagedNativeMenuState>());
            if (!built)
                return call.reply().error_text(built.error().message);
            call.reply().json(nullptr);
        });
        // A body that fails while it holds the menu state's lock, as a broken invariant would.
        add(dispatcher, "probe_menu_poison", [](Call& call) {
            auto state = call.state<vantle::menu::ManagedNativeMenuState>().lock();
            if (!state)
                return call.reply().error_text("already poisoned");
            base::panic("the probe breaks the menu state");
        });
        // A click on an item of the page menu `rid` as it was popped up last.
        add(dispatcher, "probe_page_menu_activate", [](Call& call, uint32_t rid, std::string id) {
            auto menu = call.request.caller()->page()->resources.get<shell::PageMenu>(rid);
            if (!menu)
                return call.reply().error_text(menu.error().message);
            GtkWidget* popup = (*menu)->last_popup();
            GtkWidget* item = popup ? find_widget(popup, id) : nullptr;
            if (!item)
                return call.reply().error_text("no such item on the popup: " + id);
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
            call.reply().json(nullptr);
        });
        // What the tray watcher stand-in has written down so far.
        add(dispatcher, "probe_watcher_log", [](Call& call) {
            const char* path = std::getenv("VANTLE_PROBE_WATCHER_LOG");
            std::ifstream file(path ? path : "", std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            call.reply().json(text.str());
        });
        // The texts of the top items of a window's bar; null without a bar.
        add(dispatcher, "probe_window_bar", [&app](Call& call, std::string label) {
            shell::MenuBars bars(app);
            auto items = bars.bar_items(label);
            if (!items)
                return call.reply().json(nullptr);
            shell::Json texts = shell::Json::array();
            for (const auto& item : *items)
                texts.push_back(GTK_IS_MENU_ITEM(item.widget())
                                    ? gtk_menu_item_get_label(GTK_MENU_ITEM(item.widget()))
                                    : "");
            call.reply().json(texts);
        });
        add(dispatcher, "probe_key", [&app](Call& call, std::string key, uint32_t modifiers) {
            shell::Window* main = app.window("main");
            if (!main)
                return call.reply().error_text("no main window");
            guint keyval = gdk_keyval_from_name(key.c_str());
            if (keyval == GDK_KEY_VoidSymbol)
                return call.reply().error_text("no such key: " + key);
            // Keys go to the web view, as they do once the user has clicked into the page.
            if (!gtk_widget_has_focus(GTK_WIDGET(main->web_view())))
                gtk_widget_grab_focus(GTK_WIDGET(main->web_view()));
            press(*main, keyval, static_cast<GdkModifierType>(modifiers));
            call.reply().json(nullptr);
        });
    });
}
