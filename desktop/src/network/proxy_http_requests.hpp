#pragma once
// The editor's running proxied HTTP requests. Empty until the network services land;
// registered at start-up so that every command finds it.

namespace vantle::network {

struct ProxyHttpRequests {};

} // namespace vantle::network
