#pragma once
// Builds the GeneratedContext once at start-up from the generated constant tables.

#include "context/generated_context.hpp"

namespace vantle::context {

// The web assets compiled into this executable. Defined by the asset library the executable
// links (vantle_web_assets for web/, or one made with vantle_embed_web()).
const shell::AssetBundle& embedded_bundle();

} // namespace vantle::context

namespace vantle::context {

// The parts of the context that need no assets; generate_context builds its own from them, and
// the command harness, which serves no pages, uses them alone.
ApplicationConfiguration application_configuration();
PackageInformation package_information();
shell::PermissionTable permission_table();

// Copies the bundle into the context as its asset provider. Panics (a programming error) only
// if a window pattern of the permission table does not compile, which the generator rules out.
context::GeneratedContext generate_context(const shell::AssetBundle& bundle);

} // namespace vantle::context
