#pragma once
// JSON-RPC 2.0 as the host reads and writes it on the lines of its programs. An id is whatever
// JSON value the sender gave, kept as that value and written back as it came; an "id" that is
// null counts as none. The host's own lines are written member by member, in the order below;
// values it writes whole come out compact with members in key order (base::json::to_compact).

#include "base/json_text.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::host::jsonrpc {

using Json = base::json::Json;

// {"jsonrpc":"2.0","id":ID,"error":{"code":-32602,"message":MESSAGE,"data":DATA}}, without
// "data" when there is none, and without a line feed. The code is always -32602.
std::string error_line(const Json& id, std::string_view message,
                       const std::optional<Json>& data = std::nullopt);

// {"jsonrpc":"2.0","id":ID,"result":RESULT}, without a line feed.
std::string result_line(const Json& id, const Json& result);

// A copy of the message's "id"; none when it is missing or null (or the message is no object).
std::optional<Json> message_id(const Json& message);

// The message's "params" as it is, of whatever type; none when missing.
std::optional<Json> message_params(const Json& message);

// The member with exactly this key (bytes, case-sensitive); none when missing.
std::optional<Json> member(const Json& object, std::string_view key);

// The compact text of a value, members in key order at every depth.
std::string value_text(const Json& value);

// An id used as a key of the host's id tables. Two keys are equal exactly when their compact
// texts are, so 1, "1" and 1.0 are three different keys; the hash is over the same text.
class RequestKey {
  public:
    explicit RequestKey(Json id) : m_text(value_text(id)), m_id(std::move(id)) {}

    const Json& id() const { return m_id; }
    const std::string& text() const { return m_text; }

    bool operator==(const RequestKey& other) const { return m_text == other.m_text; }

  private:
    std::string m_text;
    Json m_id;
};

} // namespace vantle::host::jsonrpc

template <> struct std::hash<vantle::host::jsonrpc::RequestKey> {
    size_t operator()(const vantle::host::jsonrpc::RequestKey& key) const noexcept {
        return std::hash<std::string>{}(key.text());
    }
};
