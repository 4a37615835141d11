#pragma once
// The rejection of every credential command: a kind and one of a few fixed sentences. A message
// is always static text, so no reference, secret or key-ring error text can ride along in it.
// Failures of the key-ring client come in categories and are sorted into these kinds here.

#include <nlohmann/json.hpp>

#include <string_view>

namespace vantle::credentials {

enum class CredentialErrorKind { InvalidReference, InvalidValue, Locked, Unavailable, Failed };

struct CredentialError {
    CredentialErrorKind kind;
    std::string_view message;

    static CredentialError invalid_reference() {
        return {CredentialErrorKind::InvalidReference, "Credential reference is invalid"};
    }
    static CredentialError invalid_value() {
        return {CredentialErrorKind::InvalidValue, "Credential value is invalid"};
    }
    static CredentialError too_long() {
        return {CredentialErrorKind::InvalidValue,
                "The credential is too long for the system credential store"};
    }
    static CredentialError locked() {
        return {CredentialErrorKind::Locked, "The system credential store is locked"};
    }
    static CredentialError unavailable() {
        return {CredentialErrorKind::Unavailable, "The system credential store is unavailable"};
    }
    static CredentialError failed() {
        return {CredentialErrorKind::Failed, "The credential operation failed"};
    }
    // The refusal while access is paused by `kind`.
    static CredentialError paused(CredentialErrorKind kind) {
        return {kind, "Credential access is paused; retry explicitly from Settings"};
    }

    bool operator==(const CredentialError&) const = default;
};

// Locked, Unavailable and Failed pause key-ring access when a write, read or remove ends in them.
bool is_access_failure(CredentialErrorKind kind);

// "invalid-reference", "invalid-value", "locked", "unavailable", "failed".
std::string_view error_code(CredentialErrorKind kind);

// {"code": ..., "message": ...}, code first.
nlohmann::json credential_error_to_json(const CredentialError& error);

// What the key-ring client reports when an operation fails. The client's own text is not kept.
enum class KeyRingFailure {
    Locked,           // the store refused access because it is locked
    Platform,         // no session bus, no Secret Service, a transport or protocol fault
    NoDefaultStore,   // the one-time store set-up failed
    NotSupported,     // the store does not support the operation
    AttributeTooLong, // an entry attribute is longer than the store allows
    NoEntry,          // no such entry
    NotText,          // the stored secret is not UTF-8 text
    BadData,          // the stored data or the store's format is bad
    InvalidAttribute, // the store refused an attribute
    Ambiguous,        // several entries match
    Other,
};

CredentialError classify_key_ring_error(KeyRingFailure failure);

} // namespace vantle::credentials
