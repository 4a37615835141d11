#pragma once
// The rejection of every credential command: a kind and one of a few fixed sentences. A sentence
// is always static text, so no reference, secret or key-ring error text can ride along in it.
// Failures of the key-ring client come in kinds of their own and are sorted into these here.

#include "base/error.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vantle::credentials {

// The kinds a credential command fails with; the error carries one of the sentences below.
enum class CredentialError { InvalidReference, InvalidValue, Locked, Unavailable, Failed };

// The fixed refusals, each a kind with its sentence.
namespace refusal {
base::Error invalid_reference();
base::Error invalid_value();
base::Error too_long();
base::Error locked();
base::Error unavailable();
base::Error failed();
// The refusal while access is paused by `kind`.
base::Error paused(CredentialError kind);
} // namespace refusal

// Locked, Unavailable and Failed pause key-ring access when a write, read or remove ends in them.
bool is_access_failure(CredentialError kind);

// "invalid-reference", "invalid-value", "locked", "unavailable", "failed".
std::string_view error_code(CredentialError kind);

// The credential commands' answer to a failure: {"code": ..., "message": ...}, code first. An
// error of no credential kind (a decode failure) answers its sentence alone, as every command
// does.
nlohmann::json credential_error_to_json(const base::Error& error);

// What the key-ring client reports when an operation fails, as the kind of its error. The
// client's own text is not kept.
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

// The key-ring client's error of that kind, with a fixed sentence.
base::Error key_ring_failure(KeyRingFailure failure);

// The credential refusal a key-ring failure becomes. An error of no key-ring kind counts as Other.
base::Error classify_key_ring_error(const base::Error& failure);
base::Error classify_key_ring_error(KeyRingFailure failure);

} // namespace vantle::credentials
