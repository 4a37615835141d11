// The key-ring client over libsecret's Secret Service API. The simple password API is not used:
// with the collection locked it answers "not found", which would hide a locked store.
//
// Items carry exactly two attributes, "service" and "username", and are searched by those two
// alone; the schema does not match its own name, so an item another tool made with the same two
// attributes is found, and no "xdg:schema" attribute is added. The label names the entry, never
// the secret. Error texts of the key ring are dropped where they are sorted: they never reach a
// log.

#include "base/error.hpp"
#include "base/text.hpp"
#include "credentials/credential_ref.hpp"
#include "credentials/key_ring.hpp"
#include "shell/gobject_ptr.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <optional>
#include <string>

namespace vantle::credentials {

namespace {

using shell::GObjectPtr;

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

class ErrorSlot {
  public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (m_error)
            g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    const GError* get() const { return m_error; }

  private:
    GError* m_error = nullptr;
};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// A list of owned objects, as the search answers.
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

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

KeyRingFailure sort_failure(const GError* error) {
    if (!error)
        return KeyRingFailure::Other;
    if (is_transport_failure(error))
        return KeyRingFailure::Platform;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return KeyRingFailure::Locked;
    return KeyRingFailure::Other;
}

std::optional<KeyRingFailure> failure_of(const ErrorSlot& slot) {
    if (!slot.get())
        return std::nullopt;
    return sort_failure(slot.get());
}

Attributes attributes_for(std::string_view user_name) {
    std::string service(SERVICE_NAME), user(user_name);
    return Attributes(
        secret_attributes_build(schema(), "service", service.c_str(), "username", user.c_str(), nullptr));
}

class SecretServiceKeyRing final : public KeyRing {
  public:
    std::expected<void, KeyRingFailure> set_password(std::string_view user_name,
                                                     std::string_view secret) override {
        SecretService* service = TRY(store());
        TRY_VOID(open_default_collection(service, Unlock::Yes));
        Attributes attributes = attributes_for(user_name);
        if (!attributes)
            return std::unexpected(KeyRingFailure::InvalidAttribute);
        std::string label = "Vantle credential " + std::string(user_name);
        Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        ErrorSlot error;
        // No schema here: libsecret would add its name as an "xdg:schema" attribute. The two
        // attributes were checked against the schema when they were built.
        if (!secret_service_store_sync(service, nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.get(), nullptr, error.out()))
            return std::unexpected(failure_of(error).value_or(KeyRingFailure::Other));
        return {};
    }

    std::expected<std::string, KeyRingFailure> get_password(std::string_view user_name,
                                                            Unlock unlock) override {
        SecretService* service = TRY(store());
        TRY_VOID(open_default_collection(service, unlock));
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS |
                                                    (unlock == Unlock::Yes ? SECRET_SEARCH_UNLOCK : 0));
        ObjectList items = TRY(search(service, user_name, flags));
        auto* item = static_cast<SecretItem*>(items->data);
        if (secret_item_get_locked(item))
            return std::unexpected(KeyRingFailure::Locked);
        Value value(secret_item_get_secret(item));
        if (!value)
            return std::unexpected(KeyRingFailure::Other);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        std::string text(bytes ? bytes : "", bytes ? length : 0);
        if (!base::text::is_valid_utf8(text))
            return std::unexpected(KeyRingFailure::NotText);
        return text;
    }

    std::expected<void, KeyRingFailure> delete_credential(std::string_view user_name) override {
        SecretService* service = TRY(store());
        TRY_VOID(open_default_collection(service, Unlock::Yes));
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
        ObjectList items = TRY(search(service, user_name, flags));
        ErrorSlot error;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(items->data), nullptr, error.out()))
            return std::unexpected(failure_of(error).value_or(KeyRingFailure::Other));
        return {};
    }

  private:
    // The one-time set-up: a connection to the Secret Service with a session open and the
    // collections loaded. Its outcome is kept, failure included, for the life of the client.
    std::expected<SecretService*, KeyRingFailure> store() {
        if (!m_set_up) {
            m_set_up = true;
            ErrorSlot error;
            auto flags = static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                         SECRET_SERVICE_LOAD_COLLECTIONS);
            m_service =
                GObjectPtr<SecretService>::adopt(secret_service_get_sync(flags, nullptr, error.out()));
        }
        if (!m_service)
            return std::unexpected(KeyRingFailure::NoDefaultStore);
        return m_service.get();
    }

    // Looks at the default collection's lock state, and with Unlock::Yes unlocks it, which may
    // show the desktop's prompt; where no prompt can appear the unlock fails at once. Still
    // locked is Locked. No default collection is no obstacle: the store creates one.
    static std::expected<void, KeyRingFailure> open_default_collection(SecretService* service,
                                                                       Unlock unlock) {
        ErrorSlot error;
        auto collection = GObjectPtr<SecretCollection>::adopt(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (auto failure = failure_of(error))
            return std::unexpected(*failure);
        if (!collection)
            return {};
        bool locked = TRY(read_locked(collection.get()));
        if (!locked)
            return {};
        if (unlock == Unlock::No)
            return std::unexpected(KeyRingFailure::Locked);
        GList objects{collection.get(), nullptr, nullptr};
        GList* unlocked = nullptr;
        ErrorSlot unlock_error;
        gint count = secret_service_unlock_sync(service, &objects, nullptr, &unlocked, unlock_error.out());
        ObjectList unlocked_objects(unlocked);
        if (unlock_error.get() && is_transport_failure(unlock_error.get()))
            return std::unexpected(KeyRingFailure::Platform);
        // A dismissed or failed prompt leaves the collection locked.
        if (unlock_error.get() || count < 1)
            return std::unexpected(KeyRingFailure::Locked);
        return {};
    }

    // The lock state as the service has it now. The proxy's cached property is not used: it
    // follows changes only while a main loop turns for the context it was made in.
    static std::expected<bool, KeyRingFailure> read_locked(SecretCollection* collection) {
        ErrorSlot error;
        GVariant* reply =
            g_dbus_proxy_call_sync(G_DBUS_PROXY(collection), "org.freedesktop.DBus.Properties.Get",
                                   g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
        if (!reply)
            return std::unexpected(failure_of(error).value_or(KeyRingFailure::Other));
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        g_variant_unref(reply);
        bool locked =
            boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
        bool understood = boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN);
        if (boxed)
            g_variant_unref(boxed);
        if (!understood)
            return std::unexpected(KeyRingFailure::BadData);
        return locked;
    }

    // Exactly one item, or NoEntry, or Ambiguous.
    static std::expected<ObjectList, KeyRingFailure>
    search(SecretService* service, std::string_view user_name, SecretSearchFlags flags) {
        Attributes attributes = attributes_for(user_name);
        if (!attributes)
            return std::unexpected(KeyRingFailure::InvalidAttribute);
        ErrorSlot error;
        ObjectList items(
            secret_service_search_sync(service, schema(), attributes.get(), flags, nullptr, error.out()));
        if (auto failure = failure_of(error))
            return std::unexpected(*failure);
        if (!items)
            return std::unexpected(KeyRingFailure::NoEntry);
        if (items->next)
            return std::unexpected(KeyRingFailure::Ambiguous);
        return items;
    }

    bool m_set_up = false;
    GObjectPtr<SecretService> m_service;
};

} // namespace

std::unique_ptr<KeyRing> make_secret_service_key_ring() {
    return std::make_unique<SecretServiceKeyRing>();
}

} // namespace vantle::credentials
