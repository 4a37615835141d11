/*
 * Reads a configuration text into a JSON object or a TOML table and turns a parse failure into an
 * empty result, whether or not toml++ is built with exceptions.
 */
#include "agents/connect/document.hpp"

namespace vantle::agents::connect {

std::optional<nlohmann::json> parse_json_object(std::string_view text) {
    auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // A failed parse gives a discarded value, which is not an object either.
    if (!document.is_object())
        return std::nullopt;
    return document;
}

std::optional<toml::table> parse_toml(std::string_view text) {
#if TOML_EXCEPTIONS
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
#else
    auto result = toml::parse(text);
    if (!result)
        return std::nullopt;
    return std::move(result).table();
#endif
}

} // namespace vantle::agents::connect
