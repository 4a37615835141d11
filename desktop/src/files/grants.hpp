#pragma once
// The file grants the user gave, kept across runs. Empty until the grant commands land;
// registered at start-up so that every command finds it.

namespace vantle::files::grants {

struct FileGrants {};

} // namespace vantle::files::grants
