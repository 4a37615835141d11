/*
 * Builds menus from a page's JSON, keeps them in that page's resource table, and edits, reads or
 * shows them by id. Items pass through Reader into ItemSpec, then made() resolves ids, kinds and
 * icons into the values a PageMenu holds. Later calls find the menu with held(); when it gives
 * null, the body returns without a reply of its own. Edits of one item go through change(). Only
 * popup and set_as_window_menu also need the PageMenus state.
 */
#include "plugins/commands/menu_module.hpp"

#include "commands/road.hpp"
#include "plugins/commands/module.hpp"
#include "shell/page.hpp"
#include "shell/page_menu.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

namespace vantle::plugins {

namespace {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

// An item as the page writes it: {"id"?, "text"?, "kind"?, "checked"?, "enabled"?,
// "accelerator"?, "icon"? (an image id), "items"?, "predefined"?}.
struct ItemSpec {
    // Empty when the page names no id; made() then generates one.
    std::optional<std::string> id;
    std::string text;
    // After Reader this is one of five known words, and made() relies on that.
    std::string kind;
    bool checked = false;
    // Reader falls back to true as well, so the two defaults must stay alike.
    bool enabled = true;
    std::optional<std::string> accelerator;
    // An id in the calling page's resource table, looked up by made().
    std::optional<uint32_t> icon;
    // std::vector may hold the still incomplete ItemSpec here, which lets items nest.
    std::vector<ItemSpec> items;
    std::string predefined;
};

} // namespace

} // namespace vantle::plugins

namespace vantle::commands {

// The specialization belongs to the commands namespace and must be declared before install_bodies
// uses ItemSpec as an argument type, so the plugins namespace is closed and reopened around it.
template <> struct Reader<plugins::ItemSpec> {
    static base::Result<plugins::ItemSpec> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct MenuItem"));
        plugins::ItemSpec item;
        item.id = TRY(read_optional_field<std::string>(v, "id"));
        item.text = TRY(read_optional_field<std::string>(v, "text")).value_or("");
        item.checked = TRY(read_optional_field<bool>(v, "checked")).value_or(false);
        item.enabled = TRY(read_optional_field<bool>(v, "enabled")).value_or(true);
        item.accelerator = TRY(read_optional_field<std::string>(v, "accelerator"));
        item.icon = TRY(read_optional_field<uint32_t>(v, "icon"));
        // Children are read as ItemSpec too, so one malformed child at any depth fails the whole
        // item.
        item.items = TRY(read_optional_field<std::vector<plugins::ItemSpec>>(v, "items"))
                         .value_or(std::vector<plugins::ItemSpec>{});
        item.predefined = TRY(read_optional_field<std::string>(v, "predefined")).value_or("");
        // Read last, because the fallback depends on items and predefined. Children win over a
        // predefined name: with no kind, one child plus "predefined": "copy" gives "submenu",
        // "predefined": "copy" alone gives "predefined", and text alone gives "normal". An empty
        // items list does not count as children, so an empty submenu needs its kind written out.
        item.kind = TRY(read_optional_field<std::string>(v, "kind"))
                        .value_or(!item.items.empty()       ? "submenu"
                                  : item.predefined.empty() ? "normal"
                                                            : "predefined");
        // Only a kind the page wrote can fail here. It also wins over the other fields: "kind":
        // "normal" with children stays normal, and describe() then leaves the children out.
        if (item.kind != "normal" && item.kind != "check" && item.kind != "icon" && item.kind != "submenu" &&
            item.kind != "predefined")
            return std::unexpected(
                unknown_variant(item.kind, {"normal", "check", "icon", "submenu", "predefined"}));
        return item;
    }
};

} // namespace vantle::commands

namespace vantle::plugins {

namespace {

// The names must match those install_bodies adds, and the arguments follow the order of each
// body's parameters. The flag after the type is true just where the body takes a std::optional.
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

// One counter serves the menus of all pages, so generated ids do not repeat between them. Being
// atomic, it gives each increment its own number even if calls overlap.
std::atomic<uint64_t> next_item = 1;

// These words must stay the ones Reader accepts, so that a page reads back the kind it wrote.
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
    // Reached only by a value outside the listed kinds. The switch has no default, so compilers
    // that warn about unhandled enumerators can point here when a kind is added.
    return "normal";
}

// The accelerator key is present even when unset, as null, while predefined and items appear only
// for their own kinds. The icon is not reported.
Json describe(const shell::PageMenuItem& item) {
    Json out = {{"id", item.id},           {"text", item.text},       {"kind", kind_name(item.kind)},
                {"enabled", item.enabled}, {"checked", item.checked}, {"accelerator", nullptr}};
    if (item.accelerator)
        out["accelerator"] = *item.accelerator;
    if (item.kind == shell::PageMenuItem::Kind::Predefined)
        out["predefined"] = item.predefined;
    if (item.kind == shell::PageMenuItem::Kind::Submenu) {
        // Set before the loop so that a submenu without children answers [] instead of lacking the
        // key.
        out["items"] = Json::array();
        for (const auto& inner : item.items)
            out["items"].push_back(describe(inner));
    }
    return out;
}

// The page's values for the items, icons taken from the page's images; the refusal otherwise.
base::Result<std::vector<shell::PageMenuItem>> made(shell::PageState& page,
                                                    const std::vector<ItemSpec>& specs) {
    // Returned only when each spec succeeds. A refusal at any depth drops what was built so far,
    // so callers touch a menu only with a complete list.
    std::vector<shell::PageMenuItem> items;
    for (const auto& spec : specs) {
        shell::PageMenuItem item;
        using K = shell::PageMenuItem::Kind;
        // Anything unmatched becomes Normal; a new kind therefore has to be added here as well as
        // in Reader and kind_name().
        item.kind = spec.kind == "check"        ? K::Check
                    : spec.kind == "icon"       ? K::Icon
                    : spec.kind == "submenu"    ? K::Submenu
                    : spec.kind == "predefined" ? K::Predefined
                                                : K::Normal;
        if (item.kind == K::Predefined && !shell::known_predefined(spec.predefined))
            return base::fail(fmt::format("This desktop has no {} menu item.", spec.predefined));
        item.predefined = spec.predefined;
        // The argument of value_or is evaluated even when the page gave an id, so each item uses
        // up a number. With the counter at 5, an item with id "a" followed by one without get "a"
        // and "menu-item-6".
        item.id = spec.id.value_or(fmt::format("menu-item-{}", next_item++));
        item.text = spec.text;
        item.enabled = spec.enabled;
        item.checked = spec.checked;
        item.accelerator = spec.accelerator;
        // The icon is looked up for an item of whatever kind, and an id that is not an image of
        // this page fails the whole list.
        if (spec.icon)
            item.icon = TRY(page.resources.get<shell::Image>(*spec.icon));
        // The recursion ends at items whose own list is empty.
        item.items = TRY(made(page, spec.items));
        items.push_back(std::move(item));
    }
    return items;
}

// Gives the menu, or null when the call has no page or the page holds no menu under `rid`. The
// second case is answered here with the table's own message, so callers must not reply again. The
// shared pointer keeps the menu alive while the body works on it.
std::shared_ptr<shell::PageMenu> held(Call& call, uint32_t rid) {
    shell::PageState* page = call.page();
    if (!page)
        return nullptr;
    auto menu = page->resources.get<shell::PageMenu>(rid);
    if (!menu) {
        call.reply().error_text(menu.error().message);
        return nullptr;
    }
    return *menu;
}

// Runs `edit` on the item `id` of menu `rid` and answers null, or says the item is not there.
void change(Call& call, uint32_t rid, const std::string& id,
            const std::function<void(shell::PageMenuItem&)>& edit) {
    auto menu = held(call, rid);
    if (!menu)
        return;
    // The edit has to run inside this call, since the bodies pass lambdas that capture their
    // parameters by reference.
    if (!menu->change(id, edit))
        return call.reply().error_text(fmt::format("This menu holds no item {}.", id));
    call.reply().json(nullptr);
}

// The reading counterpart of change(): `answer` turns the found item into the JSON reply, and is
// not called when the id is missing.
template <class F> void read_item(Call& call, uint32_t rid, const std::string& id, F answer) {
    auto menu = held(call, rid);
    if (!menu)
        return;
    auto item = menu->get(id);
    if (!item)
        return call.reply().error_text(fmt::format("This menu holds no item {}.", id));
    call.reply().json(answer(*item));
}

// Shared by append, prepend and insert, which differ only in `position`.
void add_items(Call& call, uint32_t rid, const std::vector<ItemSpec>& specs, size_t position) {
    auto menu = held(call, rid);
    if (!menu)
        return;
    // held() has already returned for a call without a page, so the page is dereferenced here
    // untested. Converting before the insert means a bad item leaves the menu as it was.
    auto items = made(*call.request.caller()->page(), specs);
    if (!items)
        return call.reply().error_text(items.error().message);
    menu->insert(position, std::move(*items));
    call.reply().json(nullptr);
}

// Null when the state holds no PageMenus. Menus can still be built and edited then, but the
// commands that show one answer with an error.
shell::PageMenus* menus(Call& call) {
    return call.services.state.try_get<shell::PageMenus>();
}

void install_bodies(commands::Dispatcher& d) {
    commands::add(d, "new", [](Call& call, std::optional<std::vector<ItemSpec>> specs) {
        shell::PageState* page = call.page();
        if (!page)
            return;
        // Leaving out the items gives an empty menu, to be filled later by append or insert.
        auto items = made(*page, specs.value_or(std::vector<ItemSpec>{}));
        if (!items)
            return call.reply().error_text(items.error().message);
        // The reply is the resource id that the other commands take as rid.
        call.reply().json(page->resources.add(std::make_shared<shell::PageMenu>(std::move(*items))));
    });
    // The editing items.
    commands::add(d, "create_default", [](Call& call) {
        shell::PageState* page = call.page();
        if (!page)
            return;
        std::vector<shell::PageMenuItem> items;
        // These names skip the known_predefined test made() applies, so a name added here must be
        // one the shell knows. Each item takes a fresh id: with the counter at 1, undo becomes
        // "menu-item-1" and select_all "menu-item-7".
        for (const char* name : {"undo", "redo", "separator", "cut", "copy", "paste", "select_all"})
            items.push_back(shell::PageMenuItem{.kind = shell::PageMenuItem::Kind::Predefined,
                                                .id = fmt::format("menu-item-{}", next_item++),
                                                .predefined = name});
        call.reply().json(page->resources.add(std::make_shared<shell::PageMenu>(std::move(items))));
    });
    commands::add(d, "append", [](Call& call, uint32_t rid, std::vector<ItemSpec> items) {
        // SIZE_MAX stands for the end, so PageMenu::insert must accept positions beyond the last
        // item.
        add_items(call, rid, items, SIZE_MAX);
    });
    commands::add(d, "prepend", [](Call& call, uint32_t rid, std::vector<ItemSpec> items) {
        add_items(call, rid, items, 0);
    });
    commands::add(d, "insert", [](Call& call, uint32_t rid, std::vector<ItemSpec> items, uint32_t position) {
        add_items(call, rid, items, position);
    });
    commands::add(d, "remove", [](Call& call, uint32_t rid, std::string id) {
        auto menu = held(call, rid);
        if (!menu)
            return;
        if (!menu->remove(id))
            return call.reply().error_text(fmt::format("This menu holds no item {}.", id));
        call.reply().json(nullptr);
    });
    commands::add(d, "remove_at", [](Call& call, uint32_t rid, uint32_t position) {
        auto menu = held(call, rid);
        if (!menu)
            return;
        auto removed = menu->remove_at(position);
        // A position without an item answers null, unlike remove, which reports an unknown id as
        // an error. Otherwise the reply is the id of the item taken out.
        call.reply().json(removed ? Json(removed->id) : Json());
    });
    commands::add(d, "items", [](Call& call, uint32_t rid) {
        auto menu = held(call, rid);
        if (!menu)
            return;
        // Starts as an array so that an empty menu answers [] and not null.
        Json out = Json::array();
        for (const auto& item : menu->items())
            out.push_back(describe(item));
        call.reply().json(out);
    });
    commands::add(d, "get", [](Call& call, uint32_t rid, std::string id) {
        auto menu = held(call, rid);
        if (!menu)
            return;
        auto item = menu->get(id);
        // An unknown id answers null here, while text, is_enabled and is_checked report an error
        // for it.
        call.reply().json(item ? describe(*item) : Json());
    });
    commands::add(d, "text", [](Call& call, uint32_t rid, std::string id) {
        read_item(call, rid, id, [](const shell::PageMenuItem& i) { return Json(i.text); });
    });
    commands::add(d, "is_enabled", [](Call& call, uint32_t rid, std::string id) {
        read_item(call, rid, id, [](const shell::PageMenuItem& i) { return Json(i.enabled); });
    });
    commands::add(d, "is_checked", [](Call& call, uint32_t rid, std::string id) {
        // The kind is not tested, so an item that is not a check item answers with its stored
        // flag.
        read_item(call, rid, id, [](const shell::PageMenuItem& i) { return Json(i.checked); });
    });
    commands::add(d, "set_text", [](Call& call, uint32_t rid, std::string id, std::string text) {
        change(call, rid, id, [&](shell::PageMenuItem& i) { i.text = text; });
    });
    commands::add(d, "set_enabled", [](Call& call, uint32_t rid, std::string id, bool enabled) {
        change(call, rid, id, [&](shell::PageMenuItem& i) { i.enabled = enabled; });
    });
    commands::add(d, "set_checked", [](Call& call, uint32_t rid, std::string id, bool checked) {
        change(call, rid, id, [&](shell::PageMenuItem& i) { i.checked = checked; });
    });
    commands::add(d, "set_accelerator",
                  [](Call& call, uint32_t rid, std::string id, std::optional<std::string> accelerator) {
                      // A call without an accelerator assigns the empty optional and so clears the
                      // old one.
                      change(call, rid, id, [&](shell::PageMenuItem& i) { i.accelerator = accelerator; });
                  });
    commands::add(d, "set_icon", [](Call& call, uint32_t rid, std::string id, std::optional<uint32_t> icon) {
        shell::PageState* page = call.page();
        if (!page)
            return;
        // Stays null when the page gives no icon, and assigning it below then removes the item's
        // icon.
        std::shared_ptr<const shell::Image> image;
        if (icon) {
            // Resolved before the menu is looked up, so a bad image id is answered first and the
            // item keeps its icon.
            auto found = page->resources.get<shell::Image>(*icon);
            if (!found)
                return call.reply().error_text(found.error().message);
            image = *found;
        }
        // Only the icon changes; the item's kind stays what it was.
        change(call, rid, id, [&](shell::PageMenuItem& i) { i.icon = image; });
    });
    commands::add(d, "popup", [](Call& call, uint32_t rid, std::optional<double> x, std::optional<double> y) {
        auto menu = held(call, rid);
        if (!menu)
            return;
        shell::PageMenus* shown = menus(call);
        if (!shown)
            return call.reply().error_text("This desktop shows no menus here.");
        // Either coordinate may be missing, and the empty value is passed on as it is.
        if (auto done = shown->popup(menu, call.label(), x, y); !done)
            return call.reply().error_text(done.error().message);
        call.reply().json(nullptr);
    });
    commands::add(d, "set_as_window_menu", [](Call& call, uint32_t rid, std::optional<std::string> label) {
        auto menu = held(call, rid);
        if (!menu)
            return;
        const std::string window = label.value_or(call.label());
        // Compared after the default is filled in, so the refusal covers both a call from "main"
        // without a label and one from another window that names "main". The rows admit any
        // window, so this test is what keeps the editor's bar out of reach.
        if (window == "main")
            return call.reply().error_text(EDITOR_BAR);
        shell::PageMenus* shown = menus(call);
        if (!shown)
            return call.reply().error_text("This desktop shows no menus here.");
        if (auto done = shown->set_as_window_menu(menu, window); !done)
            return call.reply().error_text(done.error().message);
        call.reply().json(nullptr);
    });
    // The three names share one body that ignores the menu id, so even an id the page does not
    // hold gets this same answer.
    for (const char* name :
         {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
        commands::add(d, name, [](Call& call, uint32_t) { call.reply().error_text(NO_APP_MENU); });
}

} // namespace

// install_bodies needs no install-time data and goes in as a plain function; its bodies reach the
// page and the shared state through their Call.
void install_menu_module(shell::PluginRegistry& registry, commands::Services& services) {
    add_module(registry, services, {"menu", MENU_ROWS, install_bodies});
}

} // namespace vantle::plugins
