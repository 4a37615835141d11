/*
 * Shows files in the desktop's file manager by a synchronous D-Bus call, which holds the calling
 * thread until the answer or the time-out. A bus or call failure comes back as the GError's
 * message, or as a fixed sentence when GLib left no error.
 */
#include "shell/files/file_manager.hpp"

#include "base/unique_handle.hpp"
#include "shell/platform/gobject_ptr.hpp"

#include <gio/gio.h>

namespace shell {

namespace {

// A file manager that does not answer within this time is taken as absent.
constexpr int CALL_TIMEOUT_MS = 5000;

} // namespace

base::Result<void> show_items_in_file_manager(const std::vector<std::string>& uris) {
    base::UniquePtr<GError, g_error_free> error;
    auto bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, base::out(error)));
    if (!bus)
        return base::fail(error ? error->message : "no session bus");

    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris)
        g_variant_builder_add(&items, "s", uri.c_str());
    // g_variant_new uses up the builder and the call sinks the floating tuple; what adopt takes is
    // our reference to the answer.
    auto answer = GObjectPtr<GVariant>::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, base::out(error)));
    if (!answer)
        return base::fail(error ? error->message : "the file manager did not answer");
    return {};
}

} // namespace shell
