#pragma once
// The one read-only value the application is built from: identity, the editor window, the
// content security policy, the plugin settings, package information, the window icon, the
// embedded web assets and the resolved permission table with its scopes. Everything in it
// comes from constants generated at build time; nothing is read from disk or parsed.

#include "base/semver.hpp"
#include "shell/app/assets.hpp"
#include "shell/channel/permission_table.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantle::context {

enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { default_style, fluent_overlay };

// A window entry of the configuration. Settings the configuration leaves unset keep the
// shell's defaults (here: std::nullopt, or the member's initial value).
struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    bool create = true;
    bool drag_drop_enabled = true;
    std::optional<BackgroundThrottling> background_throttling;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool no_redirection_bitmap = false;
    bool disable_input_accessory_view = false;
    bool limit_navigations_to_app_bound_domains = false;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;
    std::optional<double> x, y, min_width, min_height, max_width, max_height;
    std::optional<std::string> user_agent;
    std::optional<std::string> theme;
    std::optional<std::string> background_color;
    std::optional<std::string> data_directory;
};

struct SecurityConfig {
    shell::ContentSecurityPolicy csp;
    std::vector<std::string> unmodifiable_directives; // sent exactly as configured
    std::vector<std::string> capabilities;            // the capability sets the table was resolved from
};

struct ApplicationConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::string frontend_dist;                  // build only
    std::string dev_url;                        // build only
    std::vector<std::string> external_programs; // shipped beside the executable
    std::map<std::string, nlohmann::json, std::less<>> plugins;
};

using SemanticVersion = base::semver::Version;

struct PackageInformation {
    std::string name;
    SemanticVersion version;
    std::string description;
    std::string package_name;
    std::string authors;
};

// A borrowed view of constant pixels: RGBA, 8 bits per channel, rows from the top.
struct WindowIcon {
    std::span<const uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct PermissionManifest {
    std::string_view name;
    std::string_view text; // JSON, as the plugin publishes it
};

struct GeneratedContext {
    ApplicationConfiguration config;
    PackageInformation package;
    WindowIcon default_window_icon;
    std::unique_ptr<shell::AssetProvider> assets;
    shell::PermissionTable permissions;
    std::vector<PermissionManifest> manifests;
    // The "default" capability document as written; the agent lookup reads its deny paths.
    std::string_view default_capability_text;
};

} // namespace vantle::context
