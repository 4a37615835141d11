#pragma once
// The nearby-people announcement. Empty until the network services land; registered at
// start-up so that every command finds it.

namespace vantle::network {

struct Nearby {};

} // namespace vantle::network
