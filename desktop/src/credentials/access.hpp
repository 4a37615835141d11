#pragma once
// Access to the key ring for the credential commands: one lock around every key-ring call, and
// the latch that pauses access after a failure until the user retries from Settings.
//
// Once a write, read or remove ends as locked, unavailable or failed, those three refuse without
// touching the key ring until retry_access_task. Status, availability and the pause query are
// never refused and never change the latch. A task that unwinds while it holds the lock leaves
// the broken mark; the next task to take the lock pauses access with Failed.
//
// One per process, registered as managed state. The tasks block (a key-ring call may wait on the
// desktop's unlock prompt), so they run on the blocking pool.

#include "credentials/credential_error.hpp"
#include "credentials/credential_ref.hpp"
#include "credentials/key_ring.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::credentials {

// The operations on one entry: the client's outcome with its failure sorted into a
// CredentialError kind.
base::Result<void> set_entry_secret(KeyRing& key_ring, std::string_view user_name, std::string_view value);
// None when no secret is stored.
base::Result<std::optional<std::string>> read_entry(KeyRing& key_ring, std::string_view user_name,
                                                    Unlock unlock = Unlock::Yes);
// Success also when there was nothing to delete.
base::Result<void> delete_entry(KeyRing& key_ring, std::string_view user_name);

enum class CredentialStatus { Configured, Missing, Locked, Unavailable };
enum class StoreAvailability { Available, Locked, Unavailable };

// "configured", "missing", "locked", "unavailable"
std::string_view status_text(CredentialStatus status);
// "available", "locked", "unavailable"
std::string_view availability_text(StoreAvailability availability);

class KeyRingAccess {
  public:
    explicit KeyRingAccess(std::unique_ptr<KeyRing> key_ring) : m_key_ring(std::move(key_ring)) {}
    KeyRingAccess(const KeyRingAccess&) = delete;
    KeyRingAccess& operator=(const KeyRingAccess&) = delete;

    base::Result<void> write_entry_task(const CredentialRef& reference, std::string_view value);
    base::Result<std::optional<std::string>> read_entry_task(const CredentialRef& reference);
    base::Result<void> remove_entry_task(const CredentialRef& reference);
    base::Result<CredentialStatus> status_task(const CredentialRef& reference);
    base::Result<StoreAvailability> probe_availability_task();
    void retry_access_task();
    bool access_paused_task();

  private:
    class Held;

    std::mutex m_lock;
    // Both guarded by m_lock.
    std::optional<CredentialError> m_latch;
    bool m_broken = false;
    std::unique_ptr<KeyRing> m_key_ring;
};

} // namespace vantle::credentials
