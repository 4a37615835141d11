#pragma once
// The agents' pending permission questions. Empty until the permission subsystem lands;
// registered at start-up so that every command finds it.

namespace vantle::host::permission {

struct Permissions {};

} // namespace vantle::host::permission
