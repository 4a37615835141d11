#pragma once
// Desktop notifications over the session bus's org.freedesktop.Notifications service. Keeps the
// notifications it showed until the service says they closed (NotificationClosed) or we close
// them. The signal is heard on a thread of the notifier's own, which runs a GLib context for it,
// so tracking works whether or not anyone runs the default main loop (the command harness does
// not). Thread-safe; `notify` waits for the service, so it belongs on a worker thread. One
// instance for the application.

#include "base/error.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace shell {

struct Notification {
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> icon;
};

class Notifier {
  public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Shows one notification and answers the service's id, or "No notification service is
    // running." when no service owns the name (and none can be started).
    base::Result<uint32_t> notify(const Notification& notification);

    // Closes a notification we showed; an id we do not hold is left alone.
    void close(uint32_t id);

    // The notifications we showed that are still open, by id.
    std::map<uint32_t, Notification> active() const;

  private:
    struct Bus;
    void closed(uint32_t id);

    mutable std::mutex m_lock;
    std::unique_ptr<Bus> m_bus;
    std::map<uint32_t, Notification> m_active;
    // Ids the service closed before their Notify call had answered here; bounded.
    std::set<uint32_t> m_closed_early;
};

} // namespace shell
