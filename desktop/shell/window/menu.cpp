/*
 * Builds GTK menu bars from MenuNode trees and reads or edits the live widgets afterwards.
 * MenuBars::set_bar turns the nodes into widgets through the recursive make_item, which ties an id
 * to an item as object data, puts its shortcut into the bar's accelerator group and connects the
 * click handler; bar and group then go to the window together. In the other direction, children_of
 * wraps live widgets in MenuItem handles that pick up the same id. The widgets hold the state: a
 * handle keeps just its id and asks GTK for text, mark and sensitivity at each call.
 */
#include "shell/window/menu.hpp"

#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "shell/window/window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace shell {

namespace {

// The items made in page_menu.cpp carry their id under the same string, so handles over a page's
// bar find their ids too. Change both together.
constexpr const char* ID_KEY = "shell-menu-id";
// One counter for submenus and items of all windows: a submenu without an id may become
// "shell-submenu-1" and its first child "shell-item-2". It needs no lock, since set_bar checks the
// thread before any item is made.
uint64_t next_own_id = 1;

// Works byte by byte, which is enough for the ASCII words it is compared with. The parameter is
// unsigned because std::tolower is undefined for negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The result points into the caller's text and must not outlive it; a text of nothing but spaces
// becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// An unknown or empty word gives nothing, which makes parse_accelerator refuse the whole text
// instead of dropping one modifier.
std::optional<unsigned> modifier_of(std::string_view word) {
    const std::string w = lower(trimmed(word));
    if (w == "cmdorctrl" || w == "commandorcontrol" || w == "ctrl" || w == "control")
        return GDK_CONTROL_MASK;
    if (w == "alt" || w == "option")
        return GDK_MOD1_MASK;
    if (w == "shift")
        return GDK_SHIFT_MASK;
    if (w == "super")
        return GDK_SUPER_MASK;
    return std::nullopt;
}

// A single character is decided here and never reaches the name table; longer words are tried as a
// name and then as a function key.
std::optional<unsigned> key_of(std::string_view word) {
    word = trimmed(word);
    if (word.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(word[0]);
        // Letters are folded to lower case, so "Ctrl+S" and "Ctrl+s" are the same shortcut; Shift
        // counts only when it is named as a modifier.
        if (std::isalnum(c))
            return gdk_unicode_to_keyval(std::tolower(c));
        switch (c) {
        case '=':
            return GDK_KEY_equal;
        case '-':
            return GDK_KEY_minus;
        case ',':
            return GDK_KEY_comma;
        case '.':
            return GDK_KEY_period;
        case '/':
            return GDK_KEY_slash;
        case '\\':
            return GDK_KEY_backslash;
        case '\'':
            return GDK_KEY_apostrophe;
        case '[':
            return GDK_KEY_bracketleft;
        case ']':
            return GDK_KEY_bracketright;
        case ';':
            return GDK_KEY_semicolon;
        case '`':
            return GDK_KEY_grave;
        default:
            return std::nullopt;
        }
    }
    const std::string w = lower(word);
    struct Named {
        const char* name;
        unsigned key;
    };
    static constexpr Named named[] = {
        {"enter", GDK_KEY_Return},   {"return", GDK_KEY_Return},
        {"tab", GDK_KEY_Tab},        {"backspace", GDK_KEY_BackSpace},
        {"pageup", GDK_KEY_Page_Up}, {"pagedown", GDK_KEY_Page_Down},
        {"space", GDK_KEY_space},    {"escape", GDK_KEY_Escape},
        {"esc", GDK_KEY_Escape},     {"delete", GDK_KEY_Delete},
        {"insert", GDK_KEY_Insert},  {"home", GDK_KEY_Home},
        {"end", GDK_KEY_End},        {"up", GDK_KEY_Up},
        {"down", GDK_KEY_Down},      {"left", GDK_KEY_Left},
        {"right", GDK_KEY_Right},    {"plus", GDK_KEY_plus},
    };
    for (const auto& n : named)
        if (w == n.name)
            return n.key;
    // The GDK values of F1 to F24 are consecutive, so "f5" becomes GDK_KEY_F1 + 4. The whole rest
    // must be the number: "f5x" is refused by the end test, "f0" and "f25" by the range.
    if (w.size() >= 2 && w[0] == 'f') {
        unsigned number = 0;
        auto [end, error] = std::from_chars(w.data() + 1, w.data() + w.size(), number);
        if (error == std::errc() && end == w.data() + w.size() && number >= 1 && number <= 24)
            return GDK_KEY_F1 + (number - 1);
    }
    return std::nullopt;
}

// Receives mouse clicks and shortcuts alike, as both emit "activate". MenuItem::set_checked finds
// this handler by its address, so an item connected to another function would not be silenced
// there.
void on_item_activate(GtkMenuItem* item, gpointer app) {
    // A submenu's item is "activated" when it opens; that is no click.
    if (gtk_menu_item_get_submenu(item))
        return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ID_KEY));
    static_cast<App*>(app)->menu_clicked(id ? id : "");
}

// The widget owns the copied string, and g_free releases it when the widget goes or the key is set
// again.
void set_id(GtkWidget* item, const std::optional<std::string>& id, const char* own_prefix) {
    std::string value = id ? *id : own_prefix + std::to_string(next_own_id++);
    g_object_set_data_full(G_OBJECT(item), ID_KEY, g_strdup(value.c_str()), g_free);
}

// A new floating widget for `node`, with its content.
GtkWidget* make_item(const MenuNode& node, GtkAccelGroup* shortcuts, App& app) {
    GtkWidget* item = nullptr;
    switch (node.type) {
    case MenuNode::Type::Separator:
        // A separator leaves without id or handler, so its MenuItem reports an empty id.
        return gtk_separator_menu_item_new();
    case MenuNode::Type::Submenu: {
        item = gtk_menu_item_new_with_label(node.text.c_str());
        set_id(item, node.id, "shell-submenu-");
        GtkWidget* menu = gtk_menu_new();
        // Children share the bar's accelerator group at any depth, so the shortcut of a nested
        // item lives and goes with the bar.
        for (const auto& child : node.items)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(child, shortcuts, app));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        gtk_widget_set_sensitive(item, node.enabled);
        // Returns before the code below: a submenu gets no shortcut and no click handler.
        return item;
    }
    case MenuNode::Type::Check:
        item = gtk_check_menu_item_new_with_label(node.text.c_str());
        // The mark is set before the click handler exists, so building sends no click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
        break;
    case MenuNode::Type::Normal:
        item = gtk_menu_item_new_with_label(node.text.c_str());
        break;
    }
    set_id(item, node.id, "shell-item-");
    gtk_widget_set_sensitive(item, node.enabled);
    if (node.accelerator)
        if (auto accelerator = parse_accelerator(*node.accelerator))
            gtk_widget_add_accelerator(item, "activate", shortcuts, accelerator->key,
                                       static_cast<GdkModifierType>(accelerator->modifiers),
                                       GTK_ACCEL_VISIBLE);
    // The handler keeps a bare pointer to the App, which therefore has to outlive the widget.
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &app);
    return item;
}

// GTK hands over the list but not the widgets in it: each MenuItem takes its own reference, and
// g_list_free releases the list cells alone.
std::vector<MenuItem> children_of(GtkWidget* shell) {
    std::vector<MenuItem> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c; c = c->next)
        items.emplace_back(GTK_WIDGET(c->data));
    g_list_free(children);
    return items;
}

base::Result<void> on_main_thread() {
    if (!is_main_thread())
        return base::fail("menus are changed on the main thread only");
    return {};
}

} // namespace

// Cuts the text at each "+"; the last piece is the key and those before it are modifiers, so
// "Ctrl+Shift+S" gives two modifiers and S. "Ctrl++" leaves an empty piece where a modifier is
// expected and is refused; the plus key is written "Plus".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t plus = text.find('+'); plus != std::string_view::npos; plus = text.find('+', start)) {
        pieces.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    pieces.push_back(text.substr(start));
    Accelerator accelerator;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        auto modifier = modifier_of(pieces[i]);
        if (!modifier)
            return std::nullopt;
        // The bits are combined with OR, so a modifier named twice does no harm.
        accelerator.modifiers |= *modifier;
    }
    auto key = key_of(pieces.back());
    if (!key)
        return std::nullopt;
    accelerator.key = *key;
    if (!gtk_accelerator_valid(accelerator.key, static_cast<GdkModifierType>(accelerator.modifiers)))
        return std::nullopt;
    return accelerator;
}

// The id is copied once, here; a widget that carries none leaves it empty.
MenuItem::MenuItem(GtkWidget* widget) : m_widget(GObjectPtr<GtkWidget>::retain(widget)) {
    if (const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), ID_KEY)))
        m_id = id;
}

// A copy refers to the same widget, so a change made through one handle shows through the other.
MenuItem::MenuItem(const MenuItem& other)
    : m_widget(GObjectPtr<GtkWidget>::retain(other.m_widget.get())), m_id(other.m_id) {}

MenuItem& MenuItem::operator=(const MenuItem& other) {
    if (this != &other) {
        m_widget = GObjectPtr<GtkWidget>::retain(other.m_widget.get());
        m_id = other.m_id;
    }
    return *this;
}

MenuItem::~MenuItem() = default;

// The order of the tests matters: GTK's separator and check items are menu items as well, so a
// later test would claim them if it came first.
MenuItemKind MenuItem::kind() const {
    GtkWidget* w = m_widget.get();
    if (GTK_IS_SEPARATOR_MENU_ITEM(w) || !GTK_IS_MENU_ITEM(w))
        return MenuItemKind::Other;
    if (GTK_IS_CHECK_MENU_ITEM(w))
        return MenuItemKind::Check;
    if (gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)))
        return MenuItemKind::Submenu;
    return MenuItemKind::Normal;
}

// GTK may have no label to give, and that null must not reach the std::string.
std::string MenuItem::text() const {
    if (!GTK_IS_MENU_ITEM(m_widget.get()))
        return {};
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(m_widget.get()));
    return label ? label : "";
}

// This is the item's own flag: an item inside a disabled submenu can still report true.
bool MenuItem::enabled() const {
    return gtk_widget_get_sensitive(m_widget.get());
}

// Each call makes new handles from the current children, so a vector obtained earlier does not
// follow later additions.
std::vector<MenuItem> MenuItem::items() const {
    if (!GTK_IS_MENU_ITEM(m_widget.get()))
        return {};
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(m_widget.get()));
    return submenu ? children_of(submenu) : std::vector<MenuItem>{};
}

std::optional<bool> MenuItem::checked() const {
    if (!GTK_IS_CHECK_MENU_ITEM(m_widget.get()))
        return std::nullopt;
    return bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(m_widget.get())));
}

base::Result<void> MenuItem::set_checked(bool checked) const {
    TRY(on_main_thread());
    if (!GTK_IS_CHECK_MENU_ITEM(m_widget.get()))
        return base::fail("the menu item has no check mark");
    // GTK emits "activate" when a mark is set from code; that is no click of the user's.
    g_signal_handlers_block_matched(m_widget.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                    reinterpret_cast<gpointer>(on_item_activate), nullptr);
    // GTK emits "activate" only if the mark really changes, and the handler is blocked for just
    // this call, so later clicks are delivered again.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(m_widget.get()), checked);
    g_signal_handlers_unblock_matched(m_widget.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                      reinterpret_cast<gpointer>(on_item_activate), nullptr);
    return {};
}

void MenuItem::set_enabled(bool enabled) const {
    gtk_widget_set_sensitive(m_widget.get(), enabled);
}

// The view need not end in a null character, which GTK requires, hence the temporary string.
void MenuItem::set_text(std::string_view text) const {
    if (GTK_IS_MENU_ITEM(m_widget.get()))
        gtk_menu_item_set_label(GTK_MENU_ITEM(m_widget.get()), std::string(text).c_str());
}

bool MenuBars::has_window(std::string_view label) const {
    return m_app.window(label) != nullptr;
}

// Wrong thread, unknown window and missing bar all give nothing, while a bar without items gives
// an empty vector.
std::optional<std::vector<MenuItem>> MenuBars::bar_items(std::string_view label) const {
    if (!is_main_thread())
        return std::nullopt;
    Window* window = m_app.window(label);
    if (!window || !window->menu_bar())
        return std::nullopt;
    return children_of(window->menu_bar());
}

// The window is looked up before anything is built, and its old bar stays until the new one is
// complete.
base::Result<void> MenuBars::set_bar(std::string_view label, const std::vector<MenuNode>& menus) {
    TRY(on_main_thread());
    Window* window = m_app.window(label);
    if (!window)
        return base::fail("window not found");
    auto shortcuts = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    auto bar = GObjectPtr<GtkWidget>::adopt(gtk_menu_bar_new());
    for (const auto& menu : menus)
        gtk_menu_shell_append(GTK_MENU_SHELL(bar.get()), make_item(menu, shortcuts.get(), m_app));
    window->set_menu_bar(std::move(bar), std::move(shortcuts));
    return {};
}

// Showing has to reach the items inside the bar as well, while hiding the bar alone is enough to
// take them off the screen.
base::Result<void> MenuBars::show_bar(std::string_view label, bool shown) {
    TRY(on_main_thread());
    Window* window = m_app.window(label);
    if (!window)
        return base::fail("window not found");
    if (GtkWidget* bar = window->menu_bar()) {
        if (shown)
            gtk_widget_show_all(bar);
        else
            gtk_widget_hide(bar);
    }
    return {};
}

} // namespace shell
