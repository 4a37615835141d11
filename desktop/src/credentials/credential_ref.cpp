/*
 * Checks the three parts of a credential's name and joins them into the key-ring user name, and
 * checks a secret's value separately. Both checks fail with fixed refusals that quote none of the
 * input.
 */
#include "credentials/credential_ref.hpp"

namespace vantle::credentials {

namespace {

bool valid_part(std::string_view part) {
    if (part.empty() || part.size() > MAX_PART_BYTES)
        return false;
    for (char c : part) {
        // Written as plain ranges, so the locale has no say and uppercase letters are refused.
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

base::Result<std::string> entry_user_name(const CredentialRef& reference) {
    for (std::string_view part : {reference.integration_id, reference.profile_id, reference.field})
        if (!valid_part(part))
            return std::unexpected(refusal::invalid_reference());
    // Parts "mail", "default" and "token" give "v1:mail:default:token".
    std::string name = "v1:";
    name += reference.integration_id;
    name += ':';
    name += reference.profile_id;
    name += ':';
    name += reference.field;
    return name;
}

base::Result<void> check_credential_value(std::string_view value) {
    if (value.empty() || value.size() > MAX_VALUE_BYTES || value.find('\0') != std::string_view::npos)
        return std::unexpected(refusal::invalid_value());
    return {};
}

} // namespace vantle::credentials
