/*
 * Forwards reference counting to the GLib call that fits each kind of handle.
 */
#include "shell/platform/gobject_ptr.hpp"

#include <glib-object.h>

namespace shell::gobject {

void ref(void* object) {
    g_object_ref(object);
}

void unref(void* object) {
    g_object_unref(object);
}

void sink(void* object) {
    // On an object that is not floating, g_object_ref_sink would add a reference that nobody
    // releases.
    if (g_object_is_floating(object))
        g_object_ref_sink(object);
}

void bytes_ref(GBytes* bytes) {
    g_bytes_ref(bytes);
}

void bytes_unref(GBytes* bytes) {
    g_bytes_unref(bytes);
}

void variant_ref(GVariant* variant) {
    g_variant_ref(variant);
}

void variant_unref(GVariant* variant) {
    g_variant_unref(variant);
}

// Needs no floating test: g_variant_take_ref leaves other values unchanged.
void variant_sink(GVariant* variant) {
    g_variant_take_ref(variant);
}

} // namespace shell::gobject
