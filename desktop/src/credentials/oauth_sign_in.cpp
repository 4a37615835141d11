/*
 * Spells a sign-in's failures and outcomes as text: error_code picks the fixed word for a failure,
 * oauth_error wraps it as an error, and to_json_text writes an outcome as one JSON object.
 */
#include "credentials/oauth_sign_in.hpp"

#include <nlohmann/json.hpp>

namespace vantle::credentials {

std::string_view error_code(OAuthLoopbackError error) {
    switch (error) {
    case OAuthLoopbackError::PortInUse:
        return "port-in-use";
    case OAuthLoopbackError::NotListening:
        return "not-listening";
    case OAuthLoopbackError::Failed:
        break;
    }
    return "failed";
}

base::Error oauth_error(OAuthLoopbackError error) {
    return base::Error::of(error, std::string(error_code(error)));
}

std::string to_json_text(const OAuthLoopbackState& state) {
    using Kind = OAuthLoopbackState::Kind;
    // The ordered variant keeps insertion order; plain json sorts its keys and would put
    // "clientId" and "code" before "kind".
    nlohmann::ordered_json value;
    switch (state.kind) {
    case Kind::Code:
        value["kind"] = "code";
        value["code"] = state.code;
        // Without a client id the member is left out, not written as null.
        if (state.client_id)
            value["clientId"] = *state.client_id;
        break;
    case Kind::Denied:
        value["kind"] = "denied";
        break;
    case Kind::Expired:
        value["kind"] = "expired";
        break;
    case Kind::Cancelled:
        value["kind"] = "cancelled";
        break;
    }
    // Decoded query values are valid UTF-8, so the writer cannot fail on them.
    return value.dump();
}

} // namespace vantle::credentials
