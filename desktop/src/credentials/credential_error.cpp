/*
 * Maps failures to the fixed refusals that the credential commands answer with. An error made by
 * key_ring_failure can be sorted by classify_key_ring_error into a refusal, and
 * credential_error_to_json then writes that refusal as the command's answer. The functions keep no
 * state, so they can be called in any order.
 */
#include "credentials/credential_error.hpp"

namespace vantle::credentials {

namespace refusal {

base::Error invalid_reference() {
    return base::Error::of(CredentialError::InvalidReference, "Credential reference is invalid");
}
base::Error invalid_value() {
    return base::Error::of(CredentialError::InvalidValue, "Credential value is invalid");
}
base::Error too_long() {
    // Shares its kind with invalid_value, so both answer "invalid-value" and only the sentence
    // tells them apart.
    return base::Error::of(CredentialError::InvalidValue,
                           "The credential is too long for the system credential store");
}
base::Error locked() {
    return base::Error::of(CredentialError::Locked, "The system credential store is locked");
}
base::Error unavailable() {
    return base::Error::of(CredentialError::Unavailable, "The system credential store is unavailable");
}
base::Error failed() {
    return base::Error::of(CredentialError::Failed, "The credential operation failed");
}
// Keeps the kind that caused the pause: after a locked store the code is still "locked", but the
// sentence speaks of the pause.
base::Error paused(CredentialError kind) {
    return base::Error::of(kind, "Credential access is paused; retry explicitly from Settings");
}

} // namespace refusal

// The two Invalid kinds are left out, so a malformed reference or a secret too long for the store
// does not count against access to the store itself.
bool is_access_failure(CredentialError kind) {
    return kind == CredentialError::Locked || kind == CredentialError::Unavailable ||
           kind == CredentialError::Failed;
}

std::string_view error_code(CredentialError kind) {
    switch (kind) {
    case CredentialError::InvalidReference:
        return "invalid-reference";
    case CredentialError::InvalidValue:
        return "invalid-value";
    case CredentialError::Locked:
        return "locked";
    case CredentialError::Unavailable:
        return "unavailable";
    case CredentialError::Failed:
        // Leaves the switch for the shared return below, which also gives a value outside the enum
        // an answer. Without a default label, a compiler can warn about a newly added kind that
        // has no case.
        break;
    }
    return "failed";
}

nlohmann::json credential_error_to_json(const base::Error& error) {
    // Empty when the error's kind belongs to another enum, a raw KeyRingFailure included. For
    // locked() the answer is {"code":"locked","message":"The system credential store is locked"}.
    auto kind = error.kind.as<CredentialError>();
    if (!kind)
        return nlohmann::json(error.message);
    // An ordered object would say the same; nlohmann's default order (by key) puts "code" first.
    return nlohmann::json{{"code", error_code(*kind)}, {"message", error.message}};
}

base::Error key_ring_failure(KeyRingFailure failure) {
    // Stays in use for Other, whose case changes nothing.
    std::string_view sentence = "The key ring failed";
    switch (failure) {
    case KeyRingFailure::Locked:
        sentence = "The key ring is locked";
        break;
    case KeyRingFailure::Platform:
        sentence = "The key ring cannot be reached";
        break;
    case KeyRingFailure::NoDefaultStore:
        sentence = "The key ring could not be set up";
        break;
    case KeyRingFailure::NotSupported:
        sentence = "The key ring does not support the operation";
        break;
    case KeyRingFailure::AttributeTooLong:
        sentence = "An entry attribute is too long for the key ring";
        break;
    case KeyRingFailure::NoEntry:
        sentence = "The key ring holds no such entry";
        break;
    case KeyRingFailure::NotText:
        sentence = "The stored secret is not text";
        break;
    case KeyRingFailure::BadData:
        sentence = "The key ring's data is bad";
        break;
    case KeyRingFailure::InvalidAttribute:
        sentence = "The key ring refused an entry attribute";
        break;
    case KeyRingFailure::Ambiguous:
        sentence = "Several key-ring entries match";
        break;
    case KeyRingFailure::Other:
        break;
    }
    return base::Error::of(failure, std::string(sentence));
}

base::Error classify_key_ring_error(KeyRingFailure failure) {
    switch (failure) {
    case KeyRingFailure::Locked:
        return refusal::locked();
    case KeyRingFailure::Platform:
    case KeyRingFailure::NoDefaultStore:
    case KeyRingFailure::NotSupported:
        return refusal::unavailable();
    case KeyRingFailure::AttributeTooLong:
        return refusal::too_long();
    // NoEntry ends as Failed, which is_access_failure counts. A caller for whom a missing entry is
    // an ordinary result has to look for NoEntry before classifying.
    case KeyRingFailure::NoEntry:
    case KeyRingFailure::NotText:
    case KeyRingFailure::BadData:
    case KeyRingFailure::InvalidAttribute:
    case KeyRingFailure::Ambiguous:
    case KeyRingFailure::Other:
        break;
    }
    return refusal::failed();
}

base::Error classify_key_ring_error(const base::Error& failure) {
    // Expects an error straight from the key-ring client. One that is already a refusal, such as
    // locked(), has no KeyRingFailure kind and would come back as failed().
    return classify_key_ring_error(failure.kind.as<KeyRingFailure>().value_or(KeyRingFailure::Other));
}

} // namespace vantle::credentials
