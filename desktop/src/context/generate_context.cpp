/*
 * Turns the generated constant tables into the values the application starts from. Configuration,
 * package information and permissions each have their own builder, and generate_context joins
 * their results with the icon, the assets and the manifests. Configuration and package text is
 * copied into owned strings, while the icon pixels, the manifests and the default capability text
 * remain views into the tables. A window pattern or development address that does not parse
 * panics, since both are build constants that no caller could correct.
 */
#include "context/generate_context.hpp"

#include "base/panic.hpp"
#include "base/url.hpp"
#include "context/generated_tables.hpp"

#include <fmt/format.h>

namespace vantle::context {

namespace {

std::vector<std::string> to_strings(std::span<const std::string_view> views) {
    return {views.begin(), views.end()};
}

shell::CommandGrant make_grant(const tables::Grant& grant) {
    shell::CommandGrant out;
    for (auto window : grant.windows) {
        // Patterns are compiled while the table is built, so a bad one stops start-up instead of
        // surfacing at the first command call.
        auto glob = shell::Glob::compile(window);
        if (!glob)
            base::panic(glob.error().message);
        out.windows.push_back(std::move(*glob));
    }
    // The table's 0 becomes an unset scope_id, so it cannot be mistaken for the id of a real
    // scope.
    if (grant.scope_id != 0)
        out.scope_id = grant.scope_id;
    return out;
}

} // namespace

} // namespace vantle::context

namespace vantle::context {

using namespace vantle::context;

ApplicationConfiguration application_configuration() {
    ApplicationConfiguration config;
    config.product_name = tables::product_name;
    config.version = tables::version_text;
    config.identifier = tables::identifier;
    config.windows = tables::windows();
    for (const auto& directive : tables::security_policy)
        config.security.csp.emplace_back(directive.name, directive.sources);
    config.security.unmodifiable_directives = to_strings(tables::unmodifiable_directives);
    config.security.capabilities = to_strings(tables::capabilities);
    // Only development builds use it; a value that is no URL is a fault of the build.
    const auto dev_url = base::url::Url::parse(tables::dev_url);
    if (!dev_url)
        base::panic(fmt::format("the development server address {} is not a URL", tables::dev_url));
    // Keeps the parser's serialised form, which can differ from the spelling in the table.
    config.dev_url = dev_url->href();
    config.frontend_dist = tables::frontend_dist;
    config.external_programs = to_strings(tables::external_programs);
    config.plugins = tables::plugin_configuration();
    return config;
}

PackageInformation package_information() {
    PackageInformation package;
    package.name = tables::product_name;
    package.version.major = tables::version_major;
    package.version.minor = tables::version_minor;
    package.version.patch = tables::version_patch;
    // Numeric parts stay numbers because semantic versioning orders them by value: beta.2 comes
    // before beta.11, which a comparison as text would reverse.
    for (const auto& part : tables::version_pre_release) {
        if (part.numeric)
            package.version.pre_release.emplace_back(part.number);
        else
            package.version.pre_release.emplace_back(std::string(part.text));
    }
    package.version.build = to_strings(tables::version_build);
    package.description = tables::package_description;
    package.package_name = tables::package_name;
    package.authors = tables::package_authors;
    return package;
}

shell::PermissionTable permission_table() {
    shell::PermissionTable permissions;
    // Grants that share a key collect in one list, in table order, so a later grant adds to an
    // earlier one and does not replace it.
    for (const auto& grant : tables::allowed_grants)
        permissions.allowed[std::string(grant.key)].push_back(make_grant(grant));
    for (const auto& grant : tables::denied_grants)
        permissions.denied[std::string(grant.key)].push_back(make_grant(grant));
    // Scope id 0 files the entry under its plugin; any other id files it under that id, the one
    // make_grant put on the grant, and the plugin is ignored. For example, id 7 with deny set goes
    // to command_scopes[7].deny, and id 0 for plugin "a" without deny goes to
    // global_scopes["a"].allow.
    for (const auto& entry : tables::scope_entries) {
        auto& lists = entry.scope_id == 0 ? permissions.global_scopes[std::string(entry.plugin)]
                                          : permissions.command_scopes[entry.scope_id];
        (entry.deny ? lists.deny : lists.allow).push_back({entry.key, entry.value});
    }
    permissions.own_commands_looked_up = false;
    return permissions;
}

GeneratedContext generate_context(const shell::AssetBundle& bundle) {
    ApplicationConfiguration config = application_configuration();
    PackageInformation package = package_information();
    shell::PermissionTable permissions = permission_table();

    GeneratedContext context;
    context.config = std::move(config);
    context.package = std::move(package);
    // Borrows the pixels without copying; the cast only views the table's characters as bytes. The
    // table has static storage, so the span outlives the context.
    context.default_window_icon = {
        .rgba = {reinterpret_cast<const uint8_t*>(tables::icon_rgba.data()), tables::icon_rgba.size()},
        .width = tables::icon_width,
        .height = tables::icon_height};
    context.assets = std::make_unique<shell::EmbeddedAssets>(bundle);
    context.permissions = std::move(permissions);
    for (const auto& manifest : tables::manifests)
        context.manifests.push_back({manifest.name, manifest.text});
    context.default_capability_text = tables::default_capability_text;
    return context;
}

} // namespace vantle::context
