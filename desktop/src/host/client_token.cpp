/*
 * Derives the token with one keyed hash, so equal auth tokens give equal client tokens.
 */
#include "host/client_token.hpp"

#include "base/crypto.hpp"

namespace vantle::host {

std::string client_token_for(std::string_view auth_token) {
    return base::crypto::hex_lower(base::crypto::hmac_sha256(auth_token, CLIENT_TOKEN_LABEL));
}

} // namespace vantle::host
