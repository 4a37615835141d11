#pragma once
// Whether a TCP port on 127.0.0.1 could be listened on right now: a listening socket is bound
// and closed again at once. The answer is only true of that moment.

#include <cstdint>
#include <optional>

namespace base::loopback {

// True when a listening socket could be bound on 127.0.0.1:`port`. SO_REUSEADDR is set, as
// servers set it, so a port held only by connections in TIME_WAIT counts as free.
bool port_free(uint16_t port);

// A port the system hands out for 127.0.0.1 (bound at port 0, read, closed), or nothing.
std::optional<uint16_t> system_port();

} // namespace base::loopback
