// The key-ring client over the desktop's Secret Service (shell/platform/secret_store.hpp). Entries live
// under the program's service name and are told apart by their user name; the label names the
// entry, never the secret.

#include "base/text.hpp"
#include "credentials/credential_ref.hpp"
#include "credentials/key_ring.hpp"
#include "shell/platform/secret_store.hpp"

#include <string>

namespace vantle::credentials {

namespace {

using shell::SecretStoreFailure;

// Gives each store failure its key-ring counterpart, some under another name: Unreachable becomes
// Platform and NotSetUp becomes NoDefaultStore. A value that no case names ends as Other.
KeyRingFailure sort(SecretStoreFailure failure) {
    switch (failure) {
    case SecretStoreFailure::Locked:
        return KeyRingFailure::Locked;
    case SecretStoreFailure::Unreachable:
        return KeyRingFailure::Platform;
    case SecretStoreFailure::NotSetUp:
        return KeyRingFailure::NoDefaultStore;
    case SecretStoreFailure::BadAttribute:
        return KeyRingFailure::InvalidAttribute;
    case SecretStoreFailure::NoItem:
        return KeyRingFailure::NoEntry;
    case SecretStoreFailure::SeveralItems:
        return KeyRingFailure::Ambiguous;
    case SecretStoreFailure::BadReply:
        return KeyRingFailure::BadData;
    case SecretStoreFailure::Other:
        break;
    }
    return KeyRingFailure::Other;
}

// The store's failure as the key ring's.
base::Error sorted(const base::Error& error) {
    // An error that carries no SecretStoreFailure counts as Other. Only the kind is passed on; the
    // store's own message and errno are not.
    return key_ring_failure(sort(error.kind.as<SecretStoreFailure>().value_or(SecretStoreFailure::Other)));
}

// All three operations build their name here, so what set_password stores is what get_password and
// delete_credential look for. Changing either part would leave existing entries unfound.
shell::SecretItemName item(std::string_view user_name) {
    return {SERVICE_NAME, user_name};
}

// Passes each call to one SecretStore and translates its failures, so callers of KeyRing see only
// key-ring kinds.
class SecretServiceKeyRing final : public KeyRing {
  public:
    base::Result<void> set_password(std::string_view user_name, std::string_view secret) override {
        // The label plays no part in finding the entry again; that goes by item alone.
        std::string label = "Vantle credential " + std::string(user_name);
        auto stored = m_store.store(item(user_name), label, secret);
        if (!stored)
            return std::unexpected(sorted(stored.error()));
        return {};
    }

    base::Result<std::string> get_password(std::string_view user_name, Unlock unlock) override {
        auto secret = m_store.read(item(user_name), unlock == Unlock::Yes ? shell::SecretUnlock::Yes
                                                                          : shell::SecretUnlock::No);
        if (!secret)
            return std::unexpected(sorted(secret.error()));
        // A stored secret can be any bytes, but callers are promised text, so anything that is not
        // UTF-8 becomes NotText.
        if (!base::text::is_valid_utf8(*secret))
            return std::unexpected(key_ring_failure(KeyRingFailure::NotText));
        // The move hands the string over; returning *secret plainly would copy it.
        return std::move(*secret);
    }

    base::Result<void> delete_credential(std::string_view user_name) override {
        auto deleted = m_store.remove(item(user_name));
        // A NoItem from the store comes back as NoEntry, so a caller that accepts a missing entry
        // has to check for that kind.
        if (!deleted)
            return std::unexpected(sorted(deleted.error()));
        return {};
    }

  private:
    shell::SecretStore m_store;
};

} // namespace

// The class is local to this source, so this is the way to get one, seen only as a KeyRing.
std::unique_ptr<KeyRing> make_secret_service_key_ring() {
    return std::make_unique<SecretServiceKeyRing>();
}

} // namespace vantle::credentials
