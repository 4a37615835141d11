#pragma once
// The constant tables that the build generates from config/ (the generator lives in tools/).
// Only `generate_context` reads them; everything else uses the GeneratedContext it builds.

#include "context/generated_context.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace vantle::context::tables {

struct Directive {
    std::string_view name;
    std::string_view sources;
};

struct Grant {
    std::string_view key; // "plugin:<plugin>|<command>"
    std::span<const std::string_view> windows;
    uint64_t scope_id; // 0: none
};

struct ScopeEntry {
    uint64_t scope_id;       // 0: the global scope of `plugin`
    std::string_view plugin; // for global entries
    bool deny;
    std::string_view key; // "path" or "url"
    std::string_view value;
};

struct PreReleasePart {
    bool numeric;
    uint64_t number;
    std::string_view text;
};

struct Manifest {
    std::string_view name;
    std::string_view text;
};

extern const std::string_view product_name;
extern const std::string_view version_text;
extern const std::string_view identifier;
extern const std::string_view dev_url;
extern const std::string_view frontend_dist;
extern const std::span<const std::string_view> external_programs;
extern const std::span<const Directive> security_policy;
extern const std::span<const std::string_view> unmodifiable_directives;
extern const std::span<const std::string_view> capabilities;

extern const uint64_t version_major, version_minor, version_patch;
extern const std::span<const PreReleasePart> version_pre_release;
extern const std::span<const std::string_view> version_build;
extern const std::string_view package_name, package_description, package_authors;

extern const std::span<const Grant> allowed_grants; // by key (bytes), then in grant order
extern const std::span<const Grant> denied_grants;
extern const std::span<const ScopeEntry> scope_entries; // in list order
extern const std::span<const Manifest> manifests;
extern const std::string_view default_capability_text;

// config/menu.json as it is stored.
extern const std::string_view menu_definition_text;

extern const uint32_t icon_width, icon_height;
extern const std::string_view icon_rgba;

std::vector<WindowConfig> windows();
std::map<std::string, nlohmann::json, std::less<>> plugin_configuration();

} // namespace vantle::context::tables
