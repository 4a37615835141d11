/*
 * Sends notifications to the desktop's service over D-Bus and tracks which are still open. The
 * first `notify` that reaches the session bus builds the connection, the subscription and the
 * thread; later calls reuse them. Ids enter `m_active` once the service has answered, and leave it
 * through `close` or through the signal thread calling `closed`. Both threads share the two id
 * lists under `m_lock`, which is not held while the service is asked to show something.
 */
#include "shell/platform/notifications.hpp"

#include <gio/gio.h>

#include <thread>

namespace shell {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* NO_SERVICE = "No notification service is running.";
constexpr size_t MAX_CLOSED_EARLY = 256;

// Covers a name without an owner as well as a service that could not be started; `notify` passes
// other errors on with their own message.
bool means_no_service(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_SIGNALED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED);
}

} // namespace

// The connection, the NotificationClosed subscription and the thread that hears it. Built on the
// first notification; torn down before the notifier's lists.
struct Notifier::Bus {
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    guint subscription = 0;
    std::thread thread;

    // The order matters: the loop is stopped and its thread joined before the loop, context and
    // connection that thread uses are released. The join may wait for a callback that wants
    // `m_lock`, so the caller must not hold it.
    ~Bus() {
        if (subscription)
            g_dbus_connection_signal_unsubscribe(connection, subscription);
        if (loop) {
            g_main_loop_quit(loop);
            if (thread.joinable())
                thread.join();
            g_main_loop_unref(loop);
        }
        if (context)
            g_main_context_unref(context);
        if (connection)
            g_object_unref(connection);
    }
};

Notifier::Notifier() = default;

Notifier::~Notifier() {
    // The signal thread reaches into the lists: it ends first.
    m_bus.reset();
}

// Runs on the signal thread. An id not in `m_active` is either one whose `notify` is still waiting
// or one this object does not track, so it is parked for `notify` to check.
void Notifier::closed(uint32_t id) {
    std::lock_guard lock(m_lock);
    if (m_active.erase(id))
        return;
    // The set is ordered, so the lowest id makes room: with 256 held, one goes before the next is
    // added.
    if (m_closed_early.size() >= MAX_CLOSED_EARLY)
        m_closed_early.erase(m_closed_early.begin());
    m_closed_early.insert(id);
}

base::Result<uint32_t> Notifier::notify(const Notification& notification) {
    GDBusConnection* connection = nullptr;
    {
        // Held through the whole set-up, so two first calls at once cannot build two buses.
        std::lock_guard lock(m_lock);
        if (!m_bus) {
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!bus) {
                g_clear_error(&error);
                // `m_bus` stays empty here, so the next call tries again.
                return base::fail(NO_SERVICE);
            }
            auto made = std::make_unique<Bus>();
            made->connection = bus;
            made->context = g_main_context_new();
            made->loop = g_main_loop_new(made->context, FALSE);
            // The subscription delivers on the context that is the thread's default when it is
            // made: ours, run by our thread.
            g_main_context_push_thread_default(made->context);
            made->subscription = g_dbus_connection_signal_subscribe(
                bus, nullptr, INTERFACE, "NotificationClosed", OBJECT, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer user) {
                    // `g_variant_get` needs a matching type, so a signal of another shape is
                    // dropped first.
                    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
                        return;
                    guint32 id = 0, reason = 0;
                    g_variant_get(parameters, "(uu)", &id, &reason);
                    static_cast<Notifier*>(user)->closed(id);
                },
                this, nullptr);
            g_main_context_pop_thread_default(made->context);
            made->thread = std::thread([loop = made->loop, context = made->context] {
                g_main_context_push_thread_default(context);
                g_main_loop_run(loop);
                g_main_context_pop_thread_default(context);
            });
            m_bus = std::move(made);
        }
        // A reference of our own keeps the connection alive after the lock is released, and
        // `closed` can run during the wait below.
        connection = G_DBUS_CONNECTION(g_object_ref(m_bus->connection));
    }

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const char* app_name = g_get_application_name();
    // Id 0 asks for a new notification rather than a replacement, and -1 leaves the expiry to the
    // service. The call consumes both builders.
    GVariant* parameters = g_variant_new(
        "(susssasa{sv}i)", app_name ? app_name : "", guint32(0), notification.icon.value_or("").c_str(),
        notification.title.c_str(), notification.body.value_or("").c_str(), &actions, &hints, gint32(-1));
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, SERVICE, OBJECT, INTERFACE, "Notify", parameters,
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(connection);
    if (!reply) {
        std::string text = means_no_service(error) ? NO_SERVICE : error->message;
        g_error_free(error);
        return base::fail(std::move(text));
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // If 7 was closed early, `closed(7)` parked it; erasing it here succeeds, so 7 is not listed
    // as open but is still returned.
    std::lock_guard lock(m_lock);
    // The service may have closed it (and said so on the signal thread) before its answer came.
    if (!m_closed_early.erase(id))
        m_active[id] = notification;
    return id;
}

void Notifier::close(uint32_t id) {
    std::lock_guard lock(m_lock);
    if (!m_active.erase(id) || !m_bus)
        return;
    // Sent without waiting and without a callback, so a failure goes unreported; the id is already
    // forgotten.
    g_dbus_connection_call(m_bus->connection, SERVICE, OBJECT, INTERFACE, "CloseNotification",
                           g_variant_new("(u)", guint32(id)), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

std::map<uint32_t, Notification> Notifier::active() const {
    std::lock_guard lock(m_lock);
    return m_active;
}

} // namespace shell
