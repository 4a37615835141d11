#pragma once
// The native menu and what the editor set on it. Empty until the menu lands; registered at
// start-up so that every command finds it.

namespace vantle::menu {

struct NativeMenuState {};

} // namespace vantle::menu
