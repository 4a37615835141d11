#pragma once
// Multicast DNS and DNS-SD through the desktop's own daemon (avahi-daemon), reached with
// libavahi-client over the system bus.
//
// A Responder owns one client and the thread that serves it (an AvahiThreadedPoll): every
// Avahi callback runs on that thread, and every call from other threads is made under the
// poll's lock. Registrations, withdrawals and browse requests are blocking D-Bus calls; callers
// run them off the main thread.
//
// Full service names are "instance._type._proto.domain." as avahi_service_name_join writes them
// (instance dots and backslashes escaped) with the root dot appended, the same way for our own
// services and for the ones a browse reports, so the two can be compared.
//
// A browse reports each service once, however many interfaces and protocols it is seen on: it
// is found with its first instance and removed with its last. Its events arrive on an unbounded
// stream that closes when the browse stops, when the responder goes away or when the daemon
// drops the client.

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/unique_handle.hpp"

#include <avahi-common/strlst.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::network::mdns {

// An owned TXT record (a list of "key=value" strings).
using Txt = base::UniquePtr<AvahiStringList, avahi_string_list_free>;

// The value of the TXT property `key` (keys compare without regard to case, as DNS-SD wants):
// nothing when there is no such property; the empty text when it has no value or the value is
// not UTF-8.
std::optional<std::string> txt_value(const AvahiStringList* txt, std::string_view key);

// "instance._type._proto.domain." for `service_type` "_type._proto.domain." (trailing dot
// optional); the instance is escaped as DNS-SD asks.
std::string full_service_name(std::string_view instance, std::string_view service_type);

struct BrowseEvent {
    enum class Kind { Found, Resolved, Removed };
    Kind kind;
    std::string full_name;
    Txt txt; // Resolved only
};

using EventStream = base::runtime::mpsc::Receiver<BrowseEvent>;

// One service to publish. Its SRV record names `host` ("name.local"); the address records of
// that host are published with it, because the daemon publishes addresses only for its own
// host name.
struct ServiceSpec {
    std::string instance;
    std::string service_type; // "_type._proto.domain."
    std::string host;
    uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;
};

class Responder {
  public:
    // Connects to the daemon and starts the responder's thread. The error is the library's
    // text, such as "Daemon not running".
    static base::Result<std::unique_ptr<Responder>> start();

    // Stops the thread, then frees the browse, every registration and the client.
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Browses `service_type`; one browse at a time. The error is the library's text.
    base::Result<EventStream> browse(std::string_view service_type);
    // Ends the browse and closes its stream. Nothing when no browse runs.
    void stop_browse();

    // Publishes the service and answers its full name; the error is the library's text.
    base::Result<std::string> register_service(const ServiceSpec& service);
    // Withdraws a service by full name; an unknown name and the daemon's failures are ignored.
    void unregister(const std::string& full_name);

  private:
    struct State;
    // Only start() can name it, so only start() makes a Responder.
    struct Key {
        explicit Key() = default;
    };

  public:
    Responder(Key, std::unique_ptr<State> state);

  private:
    std::unique_ptr<State> m_state;
};

} // namespace vantle::network::mdns
