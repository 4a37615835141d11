// The simple password API of libsecret is not used: with the collection locked it answers "not
// found", which would hide a locked store.
//
// The schema does not match its own name and no "xdg:schema" attribute is added, so items are
// searched by their two attributes alone.

#include "shell/platform/secret_store.hpp"

#include "base/unique_handle.hpp"
#include "shell/platform/gobject_ptr.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

namespace shell {

namespace {

const SecretSchema* schema() {
    static const SecretSchema generic = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &generic;
}

base::Error failure(SecretStoreFailure kind) {
    std::string_view sentence = "The Secret Service call failed";
    switch (kind) {
    case SecretStoreFailure::Locked:
        sentence = "The Secret Service collection is locked";
        break;
    case SecretStoreFailure::Unreachable:
        sentence = "The Secret Service cannot be reached";
        break;
    case SecretStoreFailure::NotSetUp:
        sentence = "The Secret Service could not be set up";
        break;
    case SecretStoreFailure::BadAttribute:
        sentence = "The Secret Service item attributes could not be built";
        break;
    case SecretStoreFailure::NoItem:
        sentence = "The Secret Service holds no such item";
        break;
    case SecretStoreFailure::SeveralItems:
        sentence = "Several Secret Service items match";
        break;
    case SecretStoreFailure::BadReply:
        sentence = "The Secret Service answered in an unknown form";
        break;
    case SecretStoreFailure::Other:
        break;
    }
    return base::Error::of(kind, std::string(sentence));
}

// Receives a GError through base::out(slot) and frees it.
using ErrorSlot = base::UniquePtr<GError, g_error_free>;

using Attributes = base::UniquePtr<GHashTable, g_hash_table_unref>;

// A list of owned objects, as the search answers.
void free_object_list(GList* list) {
    g_list_free_full(list, g_object_unref);
}
using ObjectList = base::UniquePtr<GList, free_object_list>;

using Value = base::UniquePtr<SecretValue, secret_value_unref>;

bool is_transport_failure(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_BROKEN_PIPE:
        case G_IO_ERROR_TIMED_OUT:
            return true;
        default:
            return false;
        }
    }
    return false;
}

SecretStoreFailure sort_failure(const GError* error) {
    if (!error)
        return SecretStoreFailure::Other;
    if (is_transport_failure(error))
        return SecretStoreFailure::Unreachable;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return SecretStoreFailure::Locked;
    return SecretStoreFailure::Other;
}

std::optional<base::Error> failure_of(const ErrorSlot& slot) {
    if (!slot.get())
        return std::nullopt;
    return failure(sort_failure(slot.get()));
}

Attributes attributes_for(SecretItemName name) {
    std::string service(name.service), user(name.user_name);
    return Attributes(
        secret_attributes_build(schema(), "service", service.c_str(), "username", user.c_str(), nullptr));
}

// The lock state as the service has it now. The proxy's cached property is not used: it follows
// changes only while a main loop turns for the context it was made in.
base::Result<bool> read_locked(SecretCollection* collection) {
    ErrorSlot error;
    auto reply = GObjectPtr<GVariant>::adopt(
        g_dbus_proxy_call_sync(G_DBUS_PROXY(collection), "org.freedesktop.DBus.Properties.Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, base::out(error)));
    if (!reply)
        return std::unexpected(failure_of(error).value_or(failure(SecretStoreFailure::Other)));
    GVariant* unboxed = nullptr;
    g_variant_get(reply.get(), "(v)", &unboxed);
    auto boxed = GObjectPtr<GVariant>::adopt(unboxed);
    if (!boxed || !g_variant_is_of_type(boxed.get(), G_VARIANT_TYPE_BOOLEAN))
        return std::unexpected(failure(SecretStoreFailure::BadReply));
    return g_variant_get_boolean(boxed.get()) != FALSE;
}

// Looks at the default collection's lock state, and with SecretUnlock::Yes unlocks it, which may
// show the desktop's prompt; where no prompt can appear the unlock fails at once. Still locked is
// Locked. No default collection is no obstacle: storing creates one.
base::Result<void> open_default_collection(SecretService* service, SecretUnlock unlock) {
    ErrorSlot error;
    auto collection = GObjectPtr<SecretCollection>::adopt(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, base::out(error)));
    if (auto failed = failure_of(error))
        return std::unexpected(std::move(*failed));
    if (!collection)
        return {};
    bool locked = TRY(read_locked(collection.get()));
    if (!locked)
        return {};
    if (unlock == SecretUnlock::No)
        return std::unexpected(failure(SecretStoreFailure::Locked));
    GList objects{collection.get(), nullptr, nullptr};
    GList* unlocked = nullptr;
    ErrorSlot unlock_error;
    gint count = secret_service_unlock_sync(service, &objects, nullptr, &unlocked, base::out(unlock_error));
    ObjectList unlocked_objects(unlocked);
    if (unlock_error.get() && is_transport_failure(unlock_error.get()))
        return std::unexpected(failure(SecretStoreFailure::Unreachable));
    // A dismissed or failed prompt leaves the collection locked.
    if (unlock_error.get() || count < 1)
        return std::unexpected(failure(SecretStoreFailure::Locked));
    return {};
}

// Exactly one item, or NoItem, or SeveralItems.
base::Result<ObjectList> search(SecretService* service, SecretItemName name, SecretSearchFlags flags) {
    Attributes attributes = attributes_for(name);
    if (!attributes)
        return std::unexpected(failure(SecretStoreFailure::BadAttribute));
    ErrorSlot error;
    ObjectList items(
        secret_service_search_sync(service, schema(), attributes.get(), flags, nullptr, base::out(error)));
    if (auto failed = failure_of(error))
        return std::unexpected(std::move(*failed));
    if (!items)
        return std::unexpected(failure(SecretStoreFailure::NoItem));
    if (items->next)
        return std::unexpected(failure(SecretStoreFailure::SeveralItems));
    return items;
}

} // namespace

// The one-time set-up: a connection to the Secret Service with a session open and the
// collections loaded. Its outcome is kept, failure included, for the life of the store.
struct SecretStore::Connection {
    bool set_up = false;
    GObjectPtr<SecretService> service;

    base::Result<SecretService*> get() {
        if (!set_up) {
            set_up = true;
            ErrorSlot error;
            auto flags = static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                         SECRET_SERVICE_LOAD_COLLECTIONS);
            service =
                GObjectPtr<SecretService>::adopt(secret_service_get_sync(flags, nullptr, base::out(error)));
        }
        if (!service)
            return std::unexpected(failure(SecretStoreFailure::NotSetUp));
        return service.get();
    }
};

SecretStore::SecretStore() : m_connection(std::make_unique<Connection>()) {}
SecretStore::~SecretStore() = default;

base::Result<void> SecretStore::store(SecretItemName name, std::string_view label, std::string_view secret) {
    SecretService* service = TRY(m_connection->get());
    TRY(open_default_collection(service, SecretUnlock::Yes));
    Attributes attributes = attributes_for(name);
    if (!attributes)
        return std::unexpected(failure(SecretStoreFailure::BadAttribute));
    std::string label_text(label);
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    ErrorSlot error;
    // No schema here: libsecret would add its name as an "xdg:schema" attribute. The two
    // attributes were checked against the schema when they were built.
    if (!secret_service_store_sync(service, nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label_text.c_str(), value.get(), nullptr, base::out(error)))
        return std::unexpected(failure_of(error).value_or(failure(SecretStoreFailure::Other)));
    return {};
}

base::Result<std::string> SecretStore::read(SecretItemName name, SecretUnlock unlock) {
    SecretService* service = TRY(m_connection->get());
    TRY(open_default_collection(service, unlock));
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS |
                                                (unlock == SecretUnlock::Yes ? SECRET_SEARCH_UNLOCK : 0));
    ObjectList items = TRY(search(service, name, flags));
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item))
        return std::unexpected(failure(SecretStoreFailure::Locked));
    Value value(secret_item_get_secret(item));
    if (!value)
        return std::unexpected(failure(SecretStoreFailure::Other));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes ? bytes : "", bytes ? length : 0);
}

base::Result<void> SecretStore::remove(SecretItemName name) {
    SecretService* service = TRY(m_connection->get());
    TRY(open_default_collection(service, SecretUnlock::Yes));
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    ObjectList items = TRY(search(service, name, flags));
    ErrorSlot error;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(items->data), nullptr, base::out(error)))
        return std::unexpected(failure_of(error).value_or(failure(SecretStoreFailure::Other)));
    return {};
}

} // namespace shell
