/*
 * Builds the host's answer lines by joining fixed text with serialized values, and picks single
 * members out of parsed messages. Ids, results, error data and even the plain message string pass
 * through value_text, so quoting and escaping are left to the JSON writer.
 */
#include "host/jsonrpc.hpp"

namespace vantle::host::jsonrpc {

std::string error_line(const Json& id, std::string_view message, const std::optional<Json>& data) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + value_text(id) +
                       R"(,"error":{"code":-32602,"message":)" + value_text(Json(std::string(message)));
    if (data)
        line += R"(,"data":)" + value_text(*data);
    line += "}}";
    return line;
}

std::string result_line(const Json& id, const Json& result) {
    return R"({"jsonrpc":"2.0","id":)" + value_text(id) + R"(,"result":)" + value_text(result) + "}";
}

std::optional<Json> member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    return *found;
}

std::optional<Json> message_id(const Json& message) {
    auto id = member(message, "id");
    // Only null is turned away; an id of 0, false or "" still counts as an id.
    if (!id || id->is_null())
        return std::nullopt;
    return id;
}

std::optional<Json> message_params(const Json& message) {
    return member(message, "params");
}

std::string value_text(const Json& value) {
    return base::json::to_compact(value);
}

} // namespace vantle::host::jsonrpc
