/*
 * Implements the "menu" module, through which a page builds, edits and shows menus. Items arrive
 * as JSON, are read into ItemSpec, and made() turns them into PageMenuItem values with ids and
 * icons filled in. A finished menu lives in the calling page's resource table, and later calls
 * name it by the resource id that "new" or "create_default" returned. Bodies that take a Menu
 * receive it already looked up, and describe() turns items back into JSON for the page.
 */
#include "window/commands.hpp"

#include "commands/module.hpp"
#include "commands/road.hpp"
#include "shell/channel/page.hpp"
#include "shell/window/page_menu.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

namespace vantle::window {

namespace {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

// An item as the page writes it: {"id"?, "text"?, "kind"?, "checked"?, "enabled"?,
// "accelerator"?, "icon"? (an image id), "items"?, "predefined"?}.
struct ItemSpec {
    // When absent, made() gives the item a generated id.
    std::optional<std::string> id;
    std::string text;
    std::string kind;
    bool checked = false;
    bool enabled = true;
    std::optional<std::string> accelerator;
    // A resource id, not image data; made() exchanges it for the image itself.
    std::optional<uint32_t> icon;
    std::vector<ItemSpec> items;
    std::string predefined;
};

} // namespace

} // namespace vantle::window

namespace vantle::commands {

// The specialisation must stand in vantle::commands and come before the command bodies, because
// registering a body that takes MenuItem lists needs it. That is why the window namespace is
// closed and opened again around it.
template <> struct Reader<window::ItemSpec> {
    static base::Result<window::ItemSpec> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct MenuItem"));
        window::ItemSpec item;
        item.id = TRY(read_optional_field<std::string>(v, "id"));
        item.text = TRY(read_optional_field<std::string>(v, "text")).value_or("");
        item.checked = TRY(read_optional_field<bool>(v, "checked")).value_or(false);
        item.enabled = TRY(read_optional_field<bool>(v, "enabled")).value_or(true);
        item.accelerator = TRY(read_optional_field<std::string>(v, "accelerator"));
        item.icon = TRY(read_optional_field<uint32_t>(v, "icon"));
        // Inner items have the same type as outer ones, so menus can nest.
        item.items = TRY(read_optional_field<std::vector<window::ItemSpec>>(v, "items"))
                         .value_or(std::vector<window::ItemSpec>{});
        item.predefined = TRY(read_optional_field<std::string>(v, "predefined")).value_or("");
        // Read last because the default depends on "items" and "predefined". Inner items win: with
        // both given and no "kind", the item is a submenu. With only "predefined" it is
        // predefined, and with neither it is normal.
        item.kind = TRY(read_optional_field<std::string>(v, "kind"))
                        .value_or(!item.items.empty()       ? "submenu"
                                  : item.predefined.empty() ? "normal"
                                                            : "predefined");
        // Only an explicit "kind" can fail here. made() treats any name it does not test for as
        // normal, so unknown names have to be stopped at this point.
        if (item.kind != "normal" && item.kind != "check" && item.kind != "icon" && item.kind != "submenu" &&
            item.kind != "predefined")
            return std::unexpected(
                unknown_variant(item.kind, {"normal", "check", "icon", "submenu", "predefined"}));
        return item;
    }
};

} // namespace vantle::commands

namespace vantle::window {

namespace {

// Each row declares one command's arguments, and install_bodies holds a body of the same name for
// each. The flag after an argument's type is true where the body takes a std::optional, so the row
// and the body's signature must change together. The rows are in alphabetical order.
constexpr CommandSpec MENU_ROWS[] = {
    {"append", {{{"rid", "u32", false}, {"items", "MenuItem[]", false}}}, {}, Kind::Now, WindowRule::Any},
    {"create_default", {}, {}, Kind::Now, WindowRule::Any},
    {"get", {{{"rid", "u32", false}, {"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"insert",
     {{{"rid", "u32", false}, {"items", "MenuItem[]", false}, {"position", "u32", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"is_checked", {{{"rid", "u32", false}, {"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"is_enabled", {{{"rid", "u32", false}, {"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"items", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"new", {{{"items", "MenuItem[]", true}}}, {}, Kind::Now, WindowRule::Any},
    {"popup",
     {{{"rid", "u32", false}, {"x", "f64", true}, {"y", "f64", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"prepend", {{{"rid", "u32", false}, {"items", "MenuItem[]", false}}}, {}, Kind::Now, WindowRule::Any},
    {"remove", {{{"rid", "u32", false}, {"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"remove_at", {{{"rid", "u32", false}, {"position", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"set_accelerator",
     {{{"rid", "u32", false}, {"id", "string", false}, {"accelerator", "string", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_as_app_menu", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"set_as_help_menu_for_nsapp", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"set_as_window_menu",
     {{{"rid", "u32", false}, {"label", "string", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_as_windows_menu_for_nsapp", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"set_checked",
     {{{"rid", "u32", false}, {"id", "string", false}, {"checked", "boolean", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_enabled",
     {{{"rid", "u32", false}, {"id", "string", false}, {"enabled", "boolean", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_icon",
     {{{"rid", "u32", false}, {"id", "string", false}, {"icon", "u32", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_text",
     {{{"rid", "u32", false}, {"id", "string", false}, {"text", "string", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"text", {{{"rid", "u32", false}, {"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
};

constexpr const char* NO_APP_MENU = "This desktop has no application menu.";
constexpr const char* EDITOR_BAR = "The editor window's menu bar is the program's own.";

// One counter for the whole process, shared by all pages and menus, so no two generated ids are
// the same. It is atomic, so concurrent calls cannot draw the same number.
std::atomic<uint64_t> next_item = 1;

const char* kind_name(shell::PageMenuItem::Kind kind) {
    using K = shell::PageMenuItem::Kind;
    switch (kind) {
    case K::Normal:
        return "normal";
    case K::Check:
        return "check";
    case K::Icon:
        return "icon";
    case K::Submenu:
        return "submenu";
    case K::Predefined:
        return "predefined";
    }
    // Reached only by a value outside the enumeration, since the switch covers each kind.
    return "normal";
}

// "accelerator" is present even when unset, as null, while "predefined" and "items" appear only
// for their own kinds. An empty submenu still answers an empty "items" array. The icon is not
// reported.
Json describe(const shell::PageMenuItem& item) {
    Json out = {{"id", item.id},           {"text", item.text},       {"kind", kind_name(item.kind)},
                {"enabled", item.enabled}, {"checked", item.checked}, {"accelerator", nullptr}};
    if (item.accelerator)
        out["accelerator"] = *item.accelerator;
    if (item.kind == shell::PageMenuItem::Kind::Predefined)
        out["predefined"] = item.predefined;
    if (item.kind == shell::PageMenuItem::Kind::Submenu) {
        out["items"] = Json::array();
        for (const auto& inner : item.items)
            out["items"].push_back(describe(inner));
    }
    return out;
}

// The page's values for the items, icons taken from the page's images; the refusal otherwise.
base::Result<std::vector<shell::PageMenuItem>> made(Call& call, const std::vector<ItemSpec>& specs) {
    std::vector<shell::PageMenuItem> items;
    for (const auto& spec : specs) {
        shell::PageMenuItem item;
        using K = shell::PageMenuItem::Kind;
        item.kind = spec.kind == "check"        ? K::Check
                    : spec.kind == "icon"       ? K::Icon
                    : spec.kind == "submenu"    ? K::Submenu
                    : spec.kind == "predefined" ? K::Predefined
                                                : K::Normal;
        // Only a predefined item has its name checked; for other kinds the name is copied along
        // without a test.
        if (item.kind == K::Predefined && !shell::known_predefined(spec.predefined))
            return base::fail(fmt::format("This desktop has no {} menu item.", spec.predefined));
        item.predefined = spec.predefined;
        // The argument of value_or is built even when the page gave an id, so each item uses up a
        // number. In a fresh process, a first item with its own id and a second without one gives
        // the second "menu-item-2".
        item.id = spec.id.value_or(fmt::format("menu-item-{}", next_item++));
        item.text = spec.text;
        item.enabled = spec.enabled;
        item.checked = spec.checked;
        item.accelerator = spec.accelerator;
        // An icon id that cannot be resolved ends the whole call, and none of the items built so
        // far are used.
        if (spec.icon)
            item.icon = TRY(call.held<shell::Image>(*spec.icon));
        // An item takes its number before its inner items do, so generated ids run from parent to
        // children. A refusal deep inside comes back up through each level.
        item.items = TRY(made(call, spec.items));
        items.push_back(std::move(item));
    }
    return items;
}

using Menu = commands::Held<shell::PageMenu>;

std::string no_item(const std::string& id) {
    return fmt::format("This menu holds no item {}.", id);
}

// Runs `edit` on the item `id` of the menu, or says the item is not there.
base::Result<void> change(shell::PageMenu& menu, const std::string& id,
                          const std::function<void(shell::PageMenuItem&)>& edit) {
    // The one place where a missing item becomes an error for the setters, so their lambdas only
    // need to assign a field.
    if (!menu.change(id, edit))
        return base::fail(no_item(id));
    return {};
}

template <class F>
base::Result<Json> read_item(const shell::PageMenu& menu, const std::string& id, F answer) {
    // `answer` picks one field of the item found, which lets the text, enabled and checked queries
    // share the lookup and its error.
    auto item = menu.get(id);
    if (!item)
        return base::fail(no_item(id));
    return Json(answer(*item));
}

base::Result<void> add_items(Call& call, shell::PageMenu& menu, const std::vector<ItemSpec>& specs,
                             size_t position) {
    // All items are made before the menu is touched, so a refused item leaves the menu as it was,
    // with no part of the list added.
    menu.insert(position, TRY(made(call, specs)));
    return {};
}

base::Result<shell::PageMenus*> menus(Call& call) {
    // The state holds the menus only where they can be shown. Building and editing a menu does not
    // need them, so those commands work without this check.
    auto* shown = call.services.state.try_get<shell::PageMenus>();
    if (!shown)
        return base::fail("This desktop shows no menus here.");
    return shown;
}

void install_bodies(commands::Dispatcher& d) {
    commands::add(
        d, "new",
        [](Call& call, std::optional<std::vector<ItemSpec>> specs) -> base::Result<shell::ResourceId> {
            shell::PageState* page = TRY(call.caller_page());
            auto items = TRY(made(call, specs.value_or(std::vector<ItemSpec>{})));
            // The page's table keeps the menu, and the id returned here is the "rid" the other
            // commands expect.
            return page->resources.add(std::make_shared<shell::PageMenu>(std::move(items)));
        });
    // The editing items.
    commands::add(d, "create_default", [](Call& call) -> base::Result<shell::ResourceId> {
        shell::PageState* page = TRY(call.caller_page());
        std::vector<shell::PageMenuItem> items;
        // The order here is the order in the menu. The separator is an item like the others and
        // takes an id too, so a first call in a fresh process uses menu-item-1 to menu-item-7.
        for (const char* name : {"undo", "redo", "separator", "cut", "copy", "paste", "select_all"})
            items.push_back(shell::PageMenuItem{.kind = shell::PageMenuItem::Kind::Predefined,
                                                .id = fmt::format("menu-item-{}", next_item++),
                                                .predefined = name});
        return page->resources.add(std::make_shared<shell::PageMenu>(std::move(items)));
    });
    commands::add(d, "append", [](Call& call, Menu menu, std::vector<ItemSpec> items) {
        // SIZE_MAX lies past any real position and stands for the end, so append, prepend and
        // insert share one path.
        return add_items(call, *menu, items, SIZE_MAX);
    });
    commands::add(d, "prepend", [](Call& call, Menu menu, std::vector<ItemSpec> items) {
        return add_items(call, *menu, items, 0);
    });
    commands::add(d, "insert", [](Call& call, Menu menu, std::vector<ItemSpec> items, uint32_t position) {
        return add_items(call, *menu, items, position);
    });
    commands::add(d, "remove", [](Call&, Menu menu, std::string id) -> base::Result<void> {
        if (!menu->remove(id))
            return base::fail(no_item(id));
        return {};
    });
    commands::add(d, "remove_at", [](Call&, Menu menu, uint32_t position) {
        // Answers the id of the removed item, or null when the position holds none. Unlike
        // "remove", it does not treat a miss as an error.
        auto removed = menu->remove_at(position);
        return removed ? Json(removed->id) : Json();
    });
    commands::add(d, "items", [](Call&, Menu menu) {
        Json out = Json::array();
        for (const auto& item : menu->items())
            out.push_back(describe(item));
        return out;
    });
    commands::add(d, "get", [](Call&, Menu menu, std::string id) {
        // An unknown id answers null here, whereas "text", "is_enabled" and "is_checked" fail for
        // it.
        auto item = menu->get(id);
        return item ? describe(*item) : Json();
    });
    commands::add(d, "text", [](Call&, Menu menu, std::string id) {
        return read_item(*menu, id, [](const shell::PageMenuItem& i) { return i.text; });
    });
    commands::add(d, "is_enabled", [](Call&, Menu menu, std::string id) {
        return read_item(*menu, id, [](const shell::PageMenuItem& i) { return i.enabled; });
    });
    commands::add(d, "is_checked", [](Call&, Menu menu, std::string id) {
        return read_item(*menu, id, [](const shell::PageMenuItem& i) { return i.checked; });
    });
    commands::add(d, "set_text", [](Call&, Menu menu, std::string id, std::string text) {
        return change(*menu, id, [&](shell::PageMenuItem& i) { i.text = text; });
    });
    commands::add(d, "set_enabled", [](Call&, Menu menu, std::string id, bool enabled) {
        return change(*menu, id, [&](shell::PageMenuItem& i) { i.enabled = enabled; });
    });
    commands::add(d, "set_checked", [](Call&, Menu menu, std::string id, bool checked) {
        return change(*menu, id, [&](shell::PageMenuItem& i) { i.checked = checked; });
    });
    commands::add(d, "set_accelerator",
                  [](Call&, Menu menu, std::string id, std::optional<std::string> accelerator) {
                      // An absent accelerator is assigned as well, which clears the one the item
                      // had.
                      return change(*menu, id, [&](shell::PageMenuItem& i) { i.accelerator = accelerator; });
                  });
    // The icon is looked up before the menu, so that a call naming two ids that are both gone
    // hears of the icon's.
    commands::add(
        d, "set_icon",
        [](Call& call, uint32_t rid, std::string id, std::optional<uint32_t> icon) -> base::Result<void> {
            // Stays null when the call names no icon, and assigning it then removes the item's
            // icon.
            std::shared_ptr<const shell::Image> image;
            if (icon)
                image = TRY(call.held<shell::Image>(*icon));
            auto menu = TRY(call.held<shell::PageMenu>(rid));
            return change(*menu, id, [&](shell::PageMenuItem& i) { i.icon = image; });
        });
    commands::add(
        d, "popup",
        [](Call& call, Menu menu, std::optional<double> x, std::optional<double> y) -> base::Result<void> {
            // The caller's own label says which window the menu pops up over. The coordinates are
            // passed on as given, absent ones included.
            return TRY(menus(call))->popup(menu.share(), call.label(), x, y);
        });
    commands::add(d, "set_as_window_menu",
                  [](Call& call, Menu menu, std::optional<std::string> label) -> base::Result<void> {
                      // The default is applied before the test, so the editor window is refused
                      // both when it is named and when it calls without a label.
                      const std::string window = label.value_or(call.label());
                      if (window == "main")
                          return base::fail(EDITOR_BAR);
                      return TRY(menus(call))->set_as_window_menu(menu.share(), window);
                  });
    // These commands take the id as a plain number and never look it up, so any number gets the
    // same refusal, whether or not it names a menu.
    for (const char* name :
         {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
        commands::add(d, name, [](Call&, uint32_t) -> base::Result<void> { return base::fail(NO_APP_MENU); });
}

} // namespace

void install_menu_module(shell::PluginRegistry& registry, commands::Services& services) {
    // Hands over the module name, the rows and the bodies together; the rows describe what the
    // page may pass, and install_bodies supplies what runs.
    commands::add_module(registry, services, {"menu", MENU_ROWS, install_bodies});
}

} // namespace vantle::window
