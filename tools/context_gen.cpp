// Turns config/ into the constant tables of the application context (context_tables.cpp).
//
//   vantle_context_gen <config folder> <output file>
//
// It resolves the capability sets against the plugins' permission manifests into the
// permission table and its scopes, so the program never parses configuration at start-up.
// Any fault in the configuration stops the build with a message naming it.

#include "base/semver.hpp"
#include "cpp_literal.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using tools::literal;

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(fmt::format("cannot read {}", path.string()));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

json parse(const fs::path& path, const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        fail(fmt::format("{}: {}", path.string(), e.what()));
    }
}

std::string kebab(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

// ---- permission manifests ----

struct Permission {
    std::string plugin;
    std::vector<std::string> allow_commands, deny_commands;
    std::vector<json> scope_allow, scope_deny;
    bool on_linux = true;
};

struct Manifest {
    std::string name;
    std::string plugin;
    std::string text;
    std::map<std::string, Permission> permissions;
    std::map<std::string, std::vector<std::string>> sets;
};

std::vector<std::string> strings(const json& value, const std::string& where) {
    std::vector<std::string> out;
    if (value.is_null())
        return out;
    if (!value.is_array())
        fail(where + " must be an array of strings");
    for (const auto& v : value) {
        if (!v.is_string())
            fail(where + " must be an array of strings");
        out.push_back(v.get<std::string>());
    }
    return out;
}

std::vector<json> scope_entries(const json& value, const std::string& where) {
    std::vector<json> out;
    if (value.is_null())
        return out;
    if (!value.is_array())
        fail(where + " must be an array of scope entries");
    for (const auto& v : value) {
        if (!v.is_object() || v.size() != 1 || !v.begin().value().is_string())
            fail(where + ": a scope entry is an object with one text member");
        out.push_back(v);
    }
    return out;
}

std::map<std::string, Manifest> load_manifests(const fs::path& folder) {
    std::map<std::string, Manifest> manifests;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        Manifest m;
        m.text = read_text(file);
        const json doc = parse(file, m.text);
        m.name = doc.at("name").get<std::string>();
        m.plugin = doc.value("plugin", m.name);
        const std::string where = file.filename().string();
        // Every command gets "allow-<command>" and "deny-<command>"; explicit ones replace them.
        for (const auto& command : strings(doc.value("commands", json()), where + " commands")) {
            m.permissions["allow-" + kebab(command)] = Permission{m.plugin, {command}, {}, {}, {}, true};
            m.permissions["deny-" + kebab(command)] = Permission{m.plugin, {}, {command}, {}, {}, true};
        }
        if (doc.contains("permissions")) {
            for (const auto& [name, p] : doc["permissions"].items()) {
                const std::string pw = where + " " + name;
                Permission perm{m.plugin};
                if (p.contains("commands")) {
                    perm.allow_commands = strings(p["commands"].value("allow", json()), pw + " allow");
                    perm.deny_commands = strings(p["commands"].value("deny", json()), pw + " deny");
                }
                if (p.contains("scope")) {
                    perm.scope_allow = scope_entries(p["scope"].value("allow", json()), pw);
                    perm.scope_deny = scope_entries(p["scope"].value("deny", json()), pw);
                }
                if (p.contains("platforms")) {
                    const auto platforms = strings(p["platforms"], pw + " platforms");
                    perm.on_linux = std::find(platforms.begin(), platforms.end(), "linux") != platforms.end();
                }
                m.permissions[name] = std::move(perm);
            }
        }
        if (doc.contains("sets")) {
            for (const auto& [name, s] : doc["sets"].items())
                m.sets[name] = strings(s.at("permissions"), where + " set " + name);
        }
        const std::string name = m.name;
        if (!manifests.emplace(name, std::move(m)).second)
            fail("two manifests are named " + name);
    }
    return manifests;
}

std::pair<std::string, std::string> split_identifier(const std::string& id) {
    const size_t colon = id.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == id.size())
        fail(fmt::format("permission identifier \"{}\" is not <manifest>:<permission>", id));
    return {id.substr(0, colon), id.substr(colon + 1)};
}

void expand(const std::map<std::string, Manifest>& manifests, const std::string& id,
            std::vector<const Permission*>& out, int depth = 0) {
    if (depth > 16)
        fail("permission sets nest too deeply at " + id);
    const auto [manifest_name, name] = split_identifier(id);
    auto m = manifests.find(manifest_name);
    if (m == manifests.end())
        fail(fmt::format("permission \"{}\": no manifest \"{}\"", id, manifest_name));
    if (auto set = m->second.sets.find(name); set != m->second.sets.end()) {
        for (const auto& member : set->second)
            expand(manifests, member.find(':') != std::string::npos ? member : manifest_name + ":" + member,
                   out, depth + 1);
        return;
    }
    auto p = m->second.permissions.find(name);
    if (p == m->second.permissions.end())
        fail(fmt::format("unknown permission \"{}\"", id));
    if (p->second.on_linux)
        out.push_back(&p->second);
}

// ---- resolution ----

struct Grant {
    std::string capability;
    uint64_t scope_id = 0;
};

struct Scope {
    std::vector<json> allow, deny;
};

struct Table {
    std::map<std::string, std::vector<Grant>> allowed, denied;
    std::map<uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;
    std::map<std::string, std::vector<std::string>> windows; // by capability
};

std::string command_key(const std::string& plugin, const std::string& command) {
    return fmt::format("plugin:{}|{}", plugin, command);
}

Table resolve(const std::map<std::string, Manifest>& manifests, std::vector<json> capabilities) {
    Table table;
    std::sort(capabilities.begin(), capabilities.end(), [](const json& a, const json& b) {
        return a.at("identifier").get<std::string>() < b.at("identifier").get<std::string>();
    });
    uint64_t next_scope = 1;
    for (const auto& cap : capabilities) {
        const std::string id = cap.at("identifier").get<std::string>();
        table.windows[id] = strings(cap.at("windows"), id + " windows");
        if (table.windows[id].empty())
            fail("capability " + id + " names no window");
        for (const auto& entry : cap.at("permissions")) {
            std::string pid;
            bool inline_scope = false;
            Scope inline_lists;
            if (entry.is_string()) {
                pid = entry.get<std::string>();
            } else {
                pid = entry.at("identifier").get<std::string>();
                inline_lists.allow = scope_entries(entry.value("allow", json()), id + " " + pid);
                inline_lists.deny = scope_entries(entry.value("deny", json()), id + " " + pid);
                inline_scope = entry.contains("allow") || entry.contains("deny");
            }
            std::vector<const Permission*> perms;
            expand(manifests, pid, perms);
            const bool names_commands = std::any_of(perms.begin(), perms.end(), [](const Permission* p) {
                return !p->allow_commands.empty() || !p->deny_commands.empty();
            });
            uint64_t scope_id = 0;
            if (inline_scope && names_commands) {
                scope_id = next_scope++;
                table.command_scopes[scope_id] = inline_lists;
            } else if (inline_scope) {
                const auto plugin = manifests.at(split_identifier(pid).first).plugin;
                auto& global = table.global_scopes[plugin];
                global.allow.insert(global.allow.end(), inline_lists.allow.begin(), inline_lists.allow.end());
                global.deny.insert(global.deny.end(), inline_lists.deny.begin(), inline_lists.deny.end());
            }
            for (const Permission* p : perms) {
                const bool has_scope = !p->scope_allow.empty() || !p->scope_deny.empty();
                if (has_scope && (!p->allow_commands.empty() || !p->deny_commands.empty()))
                    fail(fmt::format("{}: a permission with both commands and its own scope is not supported",
                                     pid));
                if (has_scope) {
                    auto& global = table.global_scopes[p->plugin];
                    global.allow.insert(global.allow.end(), p->scope_allow.begin(), p->scope_allow.end());
                    global.deny.insert(global.deny.end(), p->scope_deny.begin(), p->scope_deny.end());
                }
                for (const auto& command : p->allow_commands)
                    table.allowed[command_key(p->plugin, command)].push_back({id, scope_id});
                for (const auto& command : p->deny_commands)
                    table.denied[command_key(p->plugin, command)].push_back({id, scope_id});
            }
        }
    }
    return table;
}

// ---- configuration ----

base::semver::Version parse_version(const std::string& text) {
    auto version = base::semver::parse(text);
    if (!version)
        fail("version " + version.error().message);
    return std::move(*version);
}

std::string snake(const std::string& camel) {
    std::string out;
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// Window settings in the order WindowConfig declares them, so the designated initializer
// compiles. Unknown settings stop the build rather than being dropped silently.
enum class Kind { text, number, boolean, throttling, scroll_bar, optional_number, optional_text };
const std::vector<std::pair<std::string, Kind>> window_settings = {
    {"label", Kind::text},
    {"url", Kind::text},
    {"title", Kind::text},
    {"width", Kind::number},
    {"height", Kind::number},
    {"create", Kind::boolean},
    {"dragDropEnabled", Kind::boolean},
    {"backgroundThrottling", Kind::throttling},
    {"center", Kind::boolean},
    {"resizable", Kind::boolean},
    {"maximizable", Kind::boolean},
    {"minimizable", Kind::boolean},
    {"closable", Kind::boolean},
    {"focus", Kind::boolean},
    {"focusable", Kind::boolean},
    {"visible", Kind::boolean},
    {"decorations", Kind::boolean},
    {"shadow", Kind::boolean},
    {"allowLinkPreview", Kind::boolean},
    {"generalAutofillEnabled", Kind::boolean},
    {"fullscreen", Kind::boolean},
    {"maximized", Kind::boolean},
    {"transparent", Kind::boolean},
    {"alwaysOnTop", Kind::boolean},
    {"alwaysOnBottom", Kind::boolean},
    {"visibleOnAllWorkspaces", Kind::boolean},
    {"contentProtected", Kind::boolean},
    {"skipTaskbar", Kind::boolean},
    {"hiddenTitle", Kind::boolean},
    {"acceptFirstMouse", Kind::boolean},
    {"incognito", Kind::boolean},
    {"zoomHotkeysEnabled", Kind::boolean},
    {"browserExtensionsEnabled", Kind::boolean},
    {"useHttpsScheme", Kind::boolean},
    {"javascriptDisabled", Kind::boolean},
    {"noRedirectionBitmap", Kind::boolean},
    {"disableInputAccessoryView", Kind::boolean},
    {"limitNavigationsToAppBoundDomains", Kind::boolean},
    {"scrollBarStyle", Kind::scroll_bar},
    {"x", Kind::optional_number},
    {"y", Kind::optional_number},
    {"minWidth", Kind::optional_number},
    {"minHeight", Kind::optional_number},
    {"maxWidth", Kind::optional_number},
    {"maxHeight", Kind::optional_number},
    {"userAgent", Kind::optional_text},
    {"theme", Kind::optional_text},
    {"backgroundColor", Kind::optional_text},
    {"dataDirectory", Kind::optional_text},
};

std::string window_initializer(const json& window) {
    for (const auto& [key, value] : window.items()) {
        if (std::none_of(window_settings.begin(), window_settings.end(),
                         [&](const auto& s) { return s.first == key; }))
            fail(fmt::format("window setting \"{}\" is not known", key));
    }
    std::string out = "WindowConfig{";
    for (const auto& [key, kind] : window_settings) {
        if (!window.contains(key) || window[key].is_null())
            continue;
        const json& v = window[key];
        std::string value;
        switch (kind) {
        case Kind::text:
        case Kind::optional_text:
            value = fmt::format("std::string({})", literal(v.get<std::string>()));
            break;
        case Kind::number:
        case Kind::optional_number:
            value = fmt::format("{}", v.get<double>());
            break;
        case Kind::boolean:
            value = v.get<bool>() ? "true" : "false";
            break;
        case Kind::throttling: {
            const auto t = v.get<std::string>();
            if (t != "disabled" && t != "suspend" && t != "throttle")
                fail("backgroundThrottling is one of disabled, suspend, throttle");
            value = "BackgroundThrottling::" + t;
            break;
        }
        case Kind::scroll_bar: {
            const auto s = v.get<std::string>();
            if (s != "default" && s != "fluentOverlay")
                fail("scrollBarStyle is default or fluentOverlay");
            value = s == "default" ? "ScrollBarStyle::default_style" : "ScrollBarStyle::fluent_overlay";
            break;
        }
        }
        out += fmt::format("\n        .{} = {},", snake(key), value);
    }
    out += "\n    }";
    return out;
}

// Straight-line code that builds a JSON value, so nothing is parsed at start-up.
void emit_json(std::string& out, const json& value, const std::string& target, int& counter, int indent) {
    const std::string pad(indent, ' ');
    if (value.is_object()) {
        out += fmt::format("{}{} = nlohmann::json::object();\n", pad, target);
        for (const auto& [key, member] : value.items()) {
            const std::string var = fmt::format("v{}", counter++);
            out += fmt::format("{}{{\n{}    nlohmann::json {};\n", pad, pad, var);
            emit_json(out, member, var, counter, indent + 4);
            out += fmt::format("{}    {}[{}] = std::move({});\n{}}}\n", pad, target, literal(key), var, pad);
        }
    } else if (value.is_array()) {
        out += fmt::format("{}{} = nlohmann::json::array();\n", pad, target);
        for (const auto& member : value) {
            const std::string var = fmt::format("v{}", counter++);
            out += fmt::format("{}{{\n{}    nlohmann::json {};\n", pad, pad, var);
            emit_json(out, member, var, counter, indent + 4);
            out += fmt::format("{}    {}.push_back(std::move({}));\n{}}}\n", pad, target, var, pad);
        }
    } else if (value.is_string()) {
        out += fmt::format("{}{} = std::string({});\n", pad, target, literal(value.get<std::string>()));
    } else if (value.is_boolean()) {
        out += fmt::format("{}{} = {};\n", pad, target, value.get<bool>() ? "true" : "false");
    } else if (value.is_number_unsigned()) {
        out += fmt::format("{}{} = uint64_t{{{}}};\n", pad, target, value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        out += fmt::format("{}{} = int64_t{{{}}};\n", pad, target, value.get<int64_t>());
    } else if (value.is_number_float()) {
        out += fmt::format("{}{} = {};\n", pad, target, value.dump());
    } else {
        out += fmt::format("{}{} = nullptr;\n", pad, target);
    }
}

// The default window icon: the product's mark, a rounded square with a "V", with transparent
// corners. Drawn here so that no image decoder is needed at build or run time.
std::string draw_icon() {
    constexpr int size = 32;
    std::string rgba(size * size * 4, '\0');
    const auto inside_rounded = [](double x, double y) {
        const double r = 7, lo = 1 + r, hi = 31 - r;
        const double cx = std::clamp(x, lo, hi), cy = std::clamp(y, lo, hi);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= 1 && x <= 31 && y >= 1 && y <= 31;
    };
    const auto on_v = [](double x, double y) {
        if (y < 8 || y > 24)
            return false;
        const double t = (y - 8) / 16.0; // 0 at the top, 1 at the point
        const double left = 8 + 8 * t, right = 24 - 8 * t;
        return std::abs(x - left) <= 2.2 || std::abs(x - right) <= 2.2;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            uint8_t* p = reinterpret_cast<uint8_t*>(&rgba[(y * size + x) * 4]);
            if (!inside_rounded(px, py))
                continue;
            const bool mark = on_v(px, py);
            p[0] = mark ? 255 : 46;
            p[1] = mark ? 255 : 107;
            p[2] = mark ? 255 : 87;
            p[3] = 255;
        }
    }
    return rgba;
}

std::string generate(const fs::path& config) {
    const std::string app_text = read_text(config / "app.json");
    const json app = parse(config / "app.json", app_text);
    const auto manifests = load_manifests(config / "permissions");

    const auto capability_names = strings(app.at("app").at("security").at("capabilities"), "capabilities");
    std::vector<json> capabilities;
    std::string default_text;
    for (const auto& name : capability_names) {
        const fs::path file = config / "capabilities" / (name + ".json");
        const std::string text = read_text(file);
        json doc = parse(file, text);
        if (doc.at("identifier").get<std::string>() != name)
            fail(fmt::format("{} declares the identifier {}", file.string(), doc.at("identifier").dump()));
        if (name == "default")
            default_text = text;
        capabilities.push_back(std::move(doc));
    }
    const Table table = resolve(manifests, capabilities);

    const std::string version = app.at("version").get<std::string>();
    const base::semver::Version semver = parse_version(version);
    const json& package = app.at("package");

    std::string out;
    out += "// Generated by vantle_context_gen from config/. Do not edit.\n";
    out += "#include \"context/generated_tables.hpp\"\n\n";
    out += "namespace vantle::context::tables {\n\n";

    // A constant array and the span over it; an empty list is an empty span.
    const auto emit_array = [&](const std::string& type, const std::string& name,
                                const std::vector<std::string>& items) {
        if (items.empty()) {
            out += fmt::format("const std::span<const {}> {}{{}};\n\n", type, name);
            return;
        }
        out += fmt::format("static const {} {}_data[] = {{\n", type, name);
        for (const auto& item : items)
            out += fmt::format("    {},\n", item);
        out += fmt::format("}};\nconst std::span<const {}> {} = {}_data;\n\n", type, name, name);
    };
    const auto quoted = [](const std::vector<std::string>& texts) {
        std::vector<std::string> items;
        for (const auto& t : texts)
            items.push_back(literal(t));
        return items;
    };

    out += fmt::format("const std::string_view product_name = {};\n",
                       literal(app.at("productName").get<std::string>()));
    out += fmt::format("const std::string_view version_text = {};\n", literal(version));
    out += fmt::format("const std::string_view identifier = {};\n",
                       literal(app.at("identifier").get<std::string>()));
    out += fmt::format("const std::string_view dev_url = {};\n",
                       literal(app.at("build").at("devUrl").get<std::string>()));
    out += fmt::format("const std::string_view frontend_dist = {};\n\n",
                       literal(app.at("build").at("frontendDist").get<std::string>()));
    emit_array("std::string_view", "external_programs",
               quoted(strings(app.at("bundle").value("externalBin", json()), "externalBin")));

    std::vector<std::string> directives;
    for (const auto& [name, sources] : app.at("app").at("security").at("csp").items())
        directives.push_back(fmt::format("{{{}, {}}}", literal(name), literal(sources.get<std::string>())));
    emit_array("Directive", "security_policy", directives);
    emit_array("std::string_view", "unmodifiable_directives",
               quoted(strings(app.at("app").at("security").value("unmodifiableDirectives", json()),
                              "unmodifiableDirectives")));
    emit_array("std::string_view", "capabilities", quoted(capability_names));

    out += fmt::format("const uint64_t version_major = {}, version_minor = {}, version_patch = {};\n",
                       semver.major, semver.minor, semver.patch);
    std::vector<std::string> pre;
    for (const auto& id : semver.pre_release) {
        if (const auto* number = std::get_if<uint64_t>(&id))
            pre.push_back(fmt::format("{{true, {}, {{}}}}", *number));
        else
            pre.push_back(fmt::format("{{false, 0, {}}}", literal(std::get<std::string>(id))));
    }
    emit_array("PreReleasePart", "version_pre_release", pre);
    emit_array("std::string_view", "version_build", quoted(semver.build));
    out += fmt::format("const std::string_view package_name = {};\n",
                       literal(package.at("name").get<std::string>()));
    out += fmt::format("const std::string_view package_description = {};\n",
                       literal(package.at("description").get<std::string>()));
    out += fmt::format("const std::string_view package_authors = {};\n\n",
                       literal(package.value("authors", std::string())));

    std::map<std::string, std::string> window_arrays;
    for (const auto& [cap, windows] : table.windows) {
        const std::string var = "windows_of_" + std::to_string(window_arrays.size());
        window_arrays[cap] = var;
        out += fmt::format("static const std::string_view {}[] = {{", var);
        for (const auto& w : windows)
            out += literal(w) + ", ";
        out += "};\n";
    }
    out += "\n";
    const auto grant_items = [&](const std::map<std::string, std::vector<Grant>>& grants) {
        std::vector<std::string> items;
        for (const auto& [key, list] : grants) {
            for (const auto& g : list)
                items.push_back(
                    fmt::format("{{{}, {}, {}}}", literal(key), window_arrays.at(g.capability), g.scope_id));
        }
        return items;
    };
    emit_array("Grant", "allowed_grants", grant_items(table.allowed));
    emit_array("Grant", "denied_grants", grant_items(table.denied));

    std::vector<std::string> entries;
    const auto add_entries = [&](const std::vector<json>& list, uint64_t id, const std::string& plugin,
                                 bool deny) {
        for (const auto& e : list) {
            const auto member = e.begin();
            entries.push_back(fmt::format("{{{}, {}, {}, {}, {}}}", id, literal(plugin),
                                          deny ? "true" : "false", literal(member.key()),
                                          literal(member.value().get<std::string>())));
        }
    };
    for (const auto& [plugin, scope] : table.global_scopes) {
        add_entries(scope.allow, 0, plugin, false);
        add_entries(scope.deny, 0, plugin, true);
    }
    for (const auto& [id, scope] : table.command_scopes) {
        add_entries(scope.allow, id, "", false);
        add_entries(scope.deny, id, "", true);
    }
    emit_array("ScopeEntry", "scope_entries", entries);

    std::vector<std::string> manifest_items;
    for (const auto& [name, m] : manifests)
        manifest_items.push_back(fmt::format("{{{}, {}}}", literal(name), literal(m.text)));
    emit_array("Manifest", "manifests", manifest_items);
    out += fmt::format("const std::string_view default_capability_text = {};\n\n", literal(default_text));

    // The menu definition travels as its text: the menu area reads it at every use.
    out += fmt::format("const std::string_view menu_definition_text = {};\n\n",
                       literal(read_text(config / "menu.json")));

    out += "const uint32_t icon_width = 32, icon_height = 32;\n";
    out += fmt::format("const std::string_view icon_rgba = {};\n\n", literal(draw_icon()));

    out += "std::vector<WindowConfig> windows() {\n    return {";
    for (const auto& window : app.at("app").at("windows"))
        out += "\n    " + window_initializer(window) + ",";
    out += "\n    };\n}\n\n";

    out += "std::map<std::string, nlohmann::json, std::less<>> plugin_configuration() {\n";
    out += "    std::map<std::string, nlohmann::json, std::less<>> plugins;\n";
    int counter = 0;
    const json plugins = app.value("plugins", json::object());
    for (const auto& [name, value] : plugins.items()) {
        out += "    {\n        nlohmann::json value;\n";
        emit_json(out, value, "value", counter, 8);
        out += fmt::format("        plugins.emplace({}, std::move(value));\n    }}\n", literal(name));
    }
    out += "    return plugins;\n}\n\n} // namespace vantle::context::tables\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantle_context_gen <config folder> <output file>\n");
        return 2;
    }
    try {
        const std::string text = generate(argv[1]);
        tools::write_if_changed(argv[2], text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantle_context_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
