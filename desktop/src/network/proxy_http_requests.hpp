#pragma once
// The editor's running proxied HTTP requests by id, and the ids cancelled while nothing ran
// under them (the next request with such an id is refused). One lock over both, held only for
// registering, cancelling and a request's final removal.
//
// Each entry carries the generation of the request that made it, so that a request replaced by
// a newer one with the same id removes only its own entry, never the newer one's.

#include "base/curl.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vantle::network {

struct ProxyHttpRequests {
    struct Entry {
        uint64_t generation = 0;
        std::shared_ptr<base::curl::AbortSignal> task; // aborting stops the request's task
    };
    std::mutex mutex;
    std::map<std::string, Entry> running;
    std::set<std::string> cancelled_ids;
    uint64_t next_generation = 1;
};

} // namespace vantle::network
