#pragma once
// Secrets in the desktop's key ring, over the freedesktop Secret Service on the session bus.
//
// An item is found by exactly two attributes, "service" and "username", and by nothing else, so
// an item another tool made with the same two attributes is found too. Calls block (an unlock
// may wait on the desktop's prompt); a store is used by one thread at a time.
//
// Failures carry a kind and a fixed sentence: the service's own error texts are dropped where
// they are sorted, so they never reach a log.

#include "base/error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace shell {

enum class SecretStoreFailure {
    Locked,       // the collection is locked (and stays so)
    Unreachable,  // no session bus or no Secret Service, or the connection failed
    NotSetUp,     // the one-time set-up failed; every later call fails so too
    BadAttribute, // the attributes could not be built
    NoItem,       // no item has the two attributes
    SeveralItems, // more than one item has them
    BadReply,     // the service answered in a form it should not
    Other,
};

// Whether a read may unlock the collection first (which may show the desktop's prompt).
enum class SecretUnlock { Yes, No };

// The two attributes an item is found by.
struct SecretItemName {
    std::string_view service;
    std::string_view user_name;
};

class SecretStore {
  public:
    // Contacts nothing: the first call connects, opens a session and loads the collections,
    // once for the life of the store.
    SecretStore();
    ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // Stores `secret` (as text/plain) in the default collection under `label`, replacing an item
    // of the same name.
    base::Result<void> store(SecretItemName name, std::string_view label, std::string_view secret);
    // The bytes of the one item of that name.
    base::Result<std::string> read(SecretItemName name, SecretUnlock unlock);
    // Deletes the one item of that name.
    base::Result<void> remove(SecretItemName name);

  private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace shell
