#pragma once
// The editor's name of one stored secret, and how that name becomes the identity of a key-ring
// entry. The editor chooses every name; the program never lists, invents or remembers them.
// Everything here is pure computation on values.

#include "credentials/credential_error.hpp"

#include <string>
#include <string_view>

namespace vantle::credentials {

struct CredentialRef {
    std::string integration_id;
    std::string profile_id;
    std::string field;
};

// Every entry of the program lives under this service name and is told apart by its user name.
inline constexpr std::string_view SERVICE_NAME = "com.meadowfern.glassriver.credentials";
// The entry the availability probe reads (and never writes).
inline constexpr std::string_view PROBE_USER_NAME = "v1:system:default:availability";

inline constexpr size_t MAX_PART_BYTES = 64;
inline constexpr size_t MAX_VALUE_BYTES = 16384;

// "v1:" + integrationId + ":" + profileId + ":" + field, or InvalidReference when a part is
// empty, longer than 64 bytes, or holds a byte outside a-z, 0-9, '.', '_' and '-'. A colon can
// never occur inside a part, so a user name maps back to exactly one reference.
base::Result<std::string> entry_user_name(const CredentialRef& reference);

// The value rule: 1 to 16384 bytes of UTF-8 without a NUL byte; else InvalidValue. A valid value
// is stored exactly as received.
base::Result<void> check_credential_value(std::string_view value);

} // namespace vantle::credentials
