/*
 * Runs the credential tasks against the key ring, one at a time, and stops using it after an
 * access failure. Each task except the retry starts by building a Held, which takes the lock and
 * turns a broken mark into a pause. Write, read and remove then check the pause, validate their
 * input, call the key ring and pass the outcome through settle, which may set the latch. Status
 * and availability skip the pause check and settle, so they still ask the key ring while access is
 * paused.
 */
#include "credentials/access.hpp"

#include <exception>

namespace vantle::credentials {

base::Result<void> set_entry_secret(KeyRing& key_ring, std::string_view user_name, std::string_view value) {
    auto stored = key_ring.set_password(user_name, value);
    if (!stored)
        return std::unexpected(classify_key_ring_error(stored.error()));
    return {};
}

base::Result<std::optional<std::string>> read_entry(KeyRing& key_ring, std::string_view user_name,
                                                    Unlock unlock) {
    auto secret = key_ring.get_password(user_name, unlock);
    if (secret)
        return std::optional<std::string>(std::move(*secret));
    // A missing entry is a normal answer here: success holding an empty optional, which callers
    // must tell apart from an error.
    if (secret.error().kind == KeyRingFailure::NoEntry)
        return std::optional<std::string>();
    return std::unexpected(classify_key_ring_error(secret.error()));
}

base::Result<void> delete_entry(KeyRing& key_ring, std::string_view user_name) {
    auto deleted = key_ring.delete_credential(user_name);
    // NoEntry counts as deleted, so removing the same entry twice succeeds both times.
    if (!deleted && deleted.error().kind != KeyRingFailure::NoEntry)
        return std::unexpected(classify_key_ring_error(deleted.error()));
    return {};
}

std::string_view status_text(CredentialStatus status) {
    switch (status) {
    case CredentialStatus::Configured:
        return "configured";
    case CredentialStatus::Missing:
        return "missing";
    case CredentialStatus::Locked:
        return "locked";
    case CredentialStatus::Unavailable:
        break;
    }
    return "unavailable";
}

std::string_view availability_text(StoreAvailability availability) {
    switch (availability) {
    case StoreAvailability::Available:
        return "available";
    case StoreAvailability::Locked:
        return "locked";
    case StoreAvailability::Unavailable:
        break;
    }
    return "unavailable";
}

// The access lock held by one task, with the prologue every task but the retry runs. A task
// that unwinds through it leaves the broken mark behind.
class KeyRingAccess::Held {
  public:
    // The guard is initialised before the body runs, so the broken mark is read under the lock. A
    // latch that is already set keeps its kind: with Locked latched and the mark set, access stays
    // paused as Locked and the mark is cleared.
    explicit Held(KeyRingAccess& access) : m_access(access), m_guard(access.m_lock) {
        if (m_access.m_broken) {
            if (!m_access.m_latch)
                m_access.m_latch = CredentialError::Failed;
            m_access.m_broken = false;
        }
    }
    ~Held() {
        // Compares with the count taken at construction, so only an exception raised during this
        // task counts. If the task began while another exception was unwinding, the count starts
        // at 1 and must reach 2. The guard is released after this body, so the mark is also
        // written under the lock. Returning an error does not set it.
        if (std::uncaught_exceptions() > m_unwinding)
            m_access.m_broken = true;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // The refusal while paused.
    base::Result<void> check_paused() const {
        if (m_access.m_latch)
            return std::unexpected(refusal::paused(*m_access.m_latch));
        return {};
    }
    // Pauses access when a write, read or remove ended in an access failure.
    template <class T> base::Result<T> settle(base::Result<T> result) {
        if (!result)
            latch_on(result.error());
        return result;
    }

  private:
    void latch_on(const base::Error& error) {
        // Errors of another type, or of a kind that is no access failure, leave access open. The
        // latch is empty on arrival, since check_paused passed under the same lock.
        if (auto kind = error.kind.as<CredentialError>(); kind && is_access_failure(*kind))
            m_access.m_latch = *kind;
    }

    KeyRingAccess& m_access;
    std::lock_guard<std::mutex> m_guard;
    int m_unwinding = std::uncaught_exceptions();
};

base::Result<void> KeyRingAccess::write_entry_task(const CredentialRef& reference, std::string_view value) {
    // The lock is held until the key ring has answered. A second write waiting here therefore sees
    // a latch set by the first and is refused without a key-ring call. A bad value or reference
    // returns before settle and never pauses access.
    Held held(*this);
    TRY(held.check_paused());
    // The value is looked at before the reference: with both bad, the editor hears of the value.
    TRY(check_credential_value(value));
    std::string user_name = TRY(entry_user_name(reference));
    return held.settle(set_entry_secret(*m_key_ring, user_name, value));
}

base::Result<std::optional<std::string>> KeyRingAccess::read_entry_task(const CredentialRef& reference) {
    Held held(*this);
    TRY(held.check_paused());
    std::string user_name = TRY(entry_user_name(reference));
    return held.settle(read_entry(*m_key_ring, user_name));
}

base::Result<void> KeyRingAccess::remove_entry_task(const CredentialRef& reference) {
    Held held(*this);
    TRY(held.check_paused());
    std::string user_name = TRY(entry_user_name(reference));
    return held.settle(delete_entry(*m_key_ring, user_name));
}

namespace {

// Locked and unavailable are answers of the status and availability checks, not errors.
template <class Answer>
base::Result<Answer> look(KeyRing& key_ring, std::string_view user_name, Answer present, Answer absent,
                          Answer locked, Answer unavailable) {
    // Unlock::No is passed because read_entry defaults to Unlock::Yes, and a mere check should not
    // ask for an unlock.
    auto secret = read_entry(key_ring, user_name, Unlock::No);
    if (secret)
        return *secret ? present : absent; // the secret itself is dropped here
    if (secret.error().kind == CredentialError::Locked)
        return locked;
    if (secret.error().kind == CredentialError::Unavailable)
        return unavailable;
    // Other failures, such as Failed, have no matching answer and go back to the caller as errors.
    return std::unexpected(std::move(secret).error());
}

} // namespace

base::Result<CredentialStatus> KeyRingAccess::status_task(const CredentialRef& reference) {
    Held held(*this);
    std::string user_name = TRY(entry_user_name(reference));
    return look(*m_key_ring, user_name, CredentialStatus::Configured, CredentialStatus::Missing,
                CredentialStatus::Locked, CredentialStatus::Unavailable);
}

base::Result<StoreAvailability> KeyRingAccess::probe_availability_task() {
    Held held(*this);
    // Present and absent both map to Available: a store that can say there is no such entry is
    // working.
    return look(*m_key_ring, PROBE_USER_NAME, StoreAvailability::Available, StoreAvailability::Available,
                StoreAvailability::Locked, StoreAvailability::Unavailable);
}

void KeyRingAccess::retry_access_task() {
    // Takes the lock directly, because Held would first turn a broken mark into a new pause. Mark
    // and latch are cleared together; otherwise the next task would pause access again.
    std::lock_guard guard(m_lock);
    m_broken = false;
    m_latch.reset();
}

bool KeyRingAccess::access_paused_task() {
    // Building Held first turns a pending broken mark into the latch, so the answer is already
    // true after a task that unwound.
    Held held(*this);
    return m_latch.has_value();
}

} // namespace vantle::credentials
