#pragma once
// The key-ring client: store, read and delete one secret, found again by the service name and
// the user name alone. The program's client talks to the freedesktop Secret Service on the
// session bus; tests put a client of their own in its place.
//
// A client is used by one thread at a time (the credential access lock serialises every call).

#include "credentials/credential_error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace vantle::credentials {

// Whether a read may unlock the store first. Unlocking may show the desktop's prompt, so the
// status and availability checks, which the editor runs at start, only look.
enum class Unlock { Yes, No };

class KeyRing {
  public:
    virtual ~KeyRing() = default;

    // Each call fails with an error of a KeyRingFailure kind (key_ring_failure).

    // Stores `secret` under the user name, replacing an earlier one.
    virtual base::Result<void> set_password(std::string_view user_name, std::string_view secret) = 0;
    // The secret, or NoEntry when none is stored under the user name.
    virtual base::Result<std::string> get_password(std::string_view user_name, Unlock unlock) = 0;
    // Deletes the entry, or NoEntry when there is none.
    virtual base::Result<void> delete_credential(std::string_view user_name) = 0;
};

// The client over the desktop's Secret Service (shell/secret_service.hpp). Nothing is contacted until its
// first call, which sets the store up once for the life of the client; a failed set-up makes every later call
// fail as NoDefaultStore.
std::unique_ptr<KeyRing> make_secret_service_key_ring();

} // namespace vantle::credentials
