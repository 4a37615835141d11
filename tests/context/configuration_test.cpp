/*
 * Pins the generated application context to literal values, so that a change to the configuration,
 * the icon or the capabilities shows up as a failed test. The tests share one read-only context
 * and do not depend on each other's order. They cover the identity, main window, security policy,
 * plugin settings, package version, icon pixels and capability texts. An intended change to one of
 * the pinned values must be made here too.
 */
#include "context/generate_context.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace {

// The static value is built on the first call and kept until the program ends, so generation runs
// once and the references that tests take into it stay valid.
const vantle::context::GeneratedContext& context() {
    static const auto value = vantle::context::generate_context({});
    return value;
}

TEST(Configuration, Identity) {
    const auto& config = context().config;
    EXPECT_EQ(config.product_name, "Vantle");
    EXPECT_EQ(config.version, "0.18.0-beta.15");
    EXPECT_EQ(config.identifier, "com.meadowfern.glassriver");
    EXPECT_FALSE(config.main_binary_name);
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.dev_url, "http://127.0.0.1:1420/");
    EXPECT_EQ(config.external_programs, std::vector<std::string>{"vantle-mcp"});
    EXPECT_EQ(config.security.capabilities, (std::vector<std::string>{"default", "updater", "permission"}));
    EXPECT_EQ(config.security.unmodifiable_directives, std::vector<std::string>{"style-src"});
}

TEST(Configuration, MainWindow) {
    using vantle::context::BackgroundThrottling;
    // Asserted, not just expected, because windows[0] is read next.
    ASSERT_EQ(context().config.windows.size(), 1u);
    const auto& w = context().config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Vantle");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 800);
    EXPECT_FALSE(w.create);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_EQ(w.background_throttling, BackgroundThrottling::disabled);
    EXPECT_FALSE(w.center);
    // One flag that is off fails the whole expression without saying which, so a failure here
    // means checking each in turn. The group of false flags below behaves the same way.
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.focus && w.focusable &&
                w.visible && w.decorations && w.shadow && w.allow_link_preview && w.general_autofill_enabled);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom ||
                 w.visible_on_all_workspaces || w.content_protected || w.skip_taskbar || w.hidden_title ||
                 w.accept_first_mouse || w.incognito || w.zoom_hotkeys_enabled ||
                 w.browser_extensions_enabled || w.use_https_scheme || w.javascript_disabled ||
                 w.no_redirection_bitmap || w.disable_input_accessory_view ||
                 w.limit_navigations_to_app_bound_domains);
    EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height || w.user_agent);
}

TEST(Configuration, SecurityPolicy) {
    const std::map<std::string, std::string> expected = {
        {"base-uri", "'self'"},
        {"child-src", "'self' blob:"},
        {"connect-src", "'self' ipc: http://ipc.localhost * ws: wss: data: blob:"},
        {"default-src", "'self'"},
        {"font-src", "'self' * data: blob:"},
        {"form-action", "'self'"},
        {"frame-src", "'self' blob: data: http://localhost:* http://127.0.0.1:* http://[::1]:*"},
        {"img-src", "'self' * data: blob:"},
        {"media-src", "'self' * data: blob:"},
        {"object-src", "'none'"},
        {"script-src", "'self' 'unsafe-eval' 'wasm-unsafe-eval'"},
        {"style-src", "'self' 'unsafe-inline' * data: blob:"},
        {"worker-src", "'self' blob:"},
    };
    const auto& csp = context().config.security.csp;
    // Copied into a map so that order does not matter. A map would also hide a repeated name,
    // which is why the size of the original container is checked as well: 13, one for each
    // expected directive.
    const std::map<std::string, std::string> actual(csp.begin(), csp.end());
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(csp.size(), 13u);
}

TEST(Configuration, PluginSettings) {
    const auto& plugins = context().config.plugins;
    ASSERT_EQ(plugins.size(), 3u);
    // Settings are compared as parsed JSON, so spacing and key order do not matter, while an
    // added, missing or changed value does.
    EXPECT_EQ(plugins.at("deep-link"),
              nlohmann::json::parse(R"({"desktop":{"schemes":["vantle","korvelan","glassriver"]}})"));
    EXPECT_EQ(plugins.at("fs"), nlohmann::json::parse(R"({"requireLiteralLeadingDot":true})"));
    EXPECT_EQ(
        plugins.at("updater"),
        nlohmann::json::parse(
            R"({"endpoints":[],"pubkey":"","requireSignedVersion":true,"windows":{"installMode":"passive"}})"));
}

TEST(Configuration, PackageInformation) {
    const auto& package = context().package;
    EXPECT_EQ(package.name, "Vantle");
    EXPECT_EQ(package.description, "Vantle desktop app");
    EXPECT_EQ(package.package_name, "vantle-desktop");
    EXPECT_EQ(package.version.major, 0u);
    EXPECT_EQ(package.version.minor, 18u);
    EXPECT_EQ(package.version.patch, 0u);
    // In 0.18.0-beta.15 the part after the hyphen splits at the dot into the text beta and the
    // number 15. std::get throws if an identifier is held as the other type, so the lines below
    // also check that 15 is kept as a number.
    ASSERT_EQ(package.version.pre_release.size(), 2u);
    EXPECT_EQ(std::get<std::string>(package.version.pre_release[0]), "beta");
    EXPECT_EQ(std::get<uint64_t>(package.version.pre_release[1]), 15u);
    EXPECT_TRUE(package.version.build.empty());
    EXPECT_EQ(package.version.text(), "0.18.0-beta.15");
}

TEST(Configuration, WindowIcon) {
    const auto& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Pixels lie row by row, and alpha is the last of each pixel's 4 bytes, which makes 32 * 32 *
    // 4 = 4096 in all. For (31, 31) the index is (31 * 32 + 31) * 4 + 3 = 4095, the final byte;
    // for (16, 16) it is 2115. The size assertion above keeps these reads in range.
    const auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 0), 0);
    EXPECT_EQ(alpha(0, 31), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

TEST(Configuration, ManifestsAndDefaultCapabilityText) {
    std::set<std::string> names;
    for (const auto& m : context().manifests) {
        // A set drops repeats and order, so the comparison below is about which manifests exist,
        // not how often or where.
        names.emplace(m.name);
        EXPECT_TRUE(nlohmann::json::accept(m.text)) << m.name;
    }
    const std::set<std::string> expected = {"clipboard-manager",
                                            "core",
                                            "core:app",
                                            "core:event",
                                            "core:image",
                                            "core:menu",
                                            "core:path",
                                            "core:resources",
                                            "core:tray",
                                            "core:webview",
                                            "core:window",
                                            "deep-link",
                                            "dialog",
                                            "fs",
                                            "notification",
                                            "opener",
                                            "os",
                                            "process",
                                            "shell",
                                            "updater"};
    EXPECT_EQ(names, expected);

    // The agent lookup reads the deny paths of the "fs:scope" entry from this text.
    const auto doc = nlohmann::json::parse(context().default_capability_text);
    EXPECT_EQ(doc.at("identifier"), "default");
    EXPECT_EQ(doc.at("description"), "Capability for the main window");
    size_t deny_paths = 0;
    for (const auto& entry : doc.at("permissions")) {
        // is_object must come first, because at() with a key throws on an entry that is a plain
        // string. If there is no fs:scope entry the count stays 0 and the check for 38 fails.
        if (entry.is_object() && entry.at("identifier") == "fs:scope")
            deny_paths = entry.at("deny").size();
    }
    EXPECT_EQ(deny_paths, 38u);
    EXPECT_EQ(doc.at("permissions").size(), 39u);
}

} // namespace
