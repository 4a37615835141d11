/*
 * Makes one blocking D-Bus call on the session bus and turns a GError into a failed result; the
 * smart pointers free the GLib objects on every return path.
 */
#include "shell/file_manager.hpp"

#include <gio/gio.h>

#include <memory>

namespace shell {

namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};

// A file manager that does not answer within this time is taken as absent.
constexpr int CALL_TIMEOUT_MS = 5000;

} // namespace

base::Result<void> show_items_in_file_manager(const std::vector<std::string>& uris) {
    GError* raw_error = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    // Taken over before the first return, so that an error is freed on either path.
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!bus)
        return base::fail(error ? error->message : "no session bus");

    GVariantBuilder items;
    // The array type is given up front, so an empty list still builds a valid empty array.
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris)
        g_variant_builder_add(&items, "s", uri.c_str());
    raw_error = nullptr;
    // The call consumes the floating parameters and g_variant_new uses up the builder, so neither
    // is released here.
    std::unique_ptr<GVariant, VariantUnref> answer(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw_error));
    error.reset(raw_error);
    if (!answer)
        return base::fail(error ? error->message : "the file manager did not answer");
    return {};
}

} // namespace shell
