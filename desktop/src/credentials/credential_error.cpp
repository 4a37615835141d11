#include "credentials/credential_error.hpp"

namespace vantle::credentials {

bool is_access_failure(CredentialErrorKind kind) {
    return kind == CredentialErrorKind::Locked || kind == CredentialErrorKind::Unavailable ||
           kind == CredentialErrorKind::Failed;
}

std::string_view error_code(CredentialErrorKind kind) {
    switch (kind) {
    case CredentialErrorKind::InvalidReference:
        return "invalid-reference";
    case CredentialErrorKind::InvalidValue:
        return "invalid-value";
    case CredentialErrorKind::Locked:
        return "locked";
    case CredentialErrorKind::Unavailable:
        return "unavailable";
    case CredentialErrorKind::Failed:
        break;
    }
    return "failed";
}

nlohmann::json credential_error_to_json(const CredentialError& error) {
    // An ordered object would say the same; nlohmann's default order (by key) puts "code" first.
    return nlohmann::json{{"code", error_code(error.kind)}, {"message", error.message}};
}

CredentialError classify_key_ring_error(KeyRingFailure failure) {
    switch (failure) {
    case KeyRingFailure::Locked:
        return CredentialError::locked();
    case KeyRingFailure::Platform:
    case KeyRingFailure::NoDefaultStore:
    case KeyRingFailure::NotSupported:
        return CredentialError::unavailable();
    case KeyRingFailure::AttributeTooLong:
        return CredentialError::too_long();
    case KeyRingFailure::NoEntry:
    case KeyRingFailure::NotText:
    case KeyRingFailure::BadData:
    case KeyRingFailure::InvalidAttribute:
    case KeyRingFailure::Ambiguous:
    case KeyRingFailure::Other:
        break;
    }
    return CredentialError::failed();
}

} // namespace vantle::credentials
