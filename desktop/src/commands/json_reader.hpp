#pragma once
// Reading typed values out of JSON with the JSON reader's own failure reasons, which the
// editor shows and matches: "invalid type: integer `5`, expected a string",
// "invalid value: integer `-1`, expected u16", "missing field `email`", ...
//
// Reader<T>::read(value) gives T or the reason. Subsystems add readers for their records by
// specialising Reader<T>; the helpers below build the standard reasons.
//
// A record reader refuses a member given twice ("duplicate field `name`"). The payload reader
// notes repeated keys (shell/channel/payload.hpp); read_field and read_optional_field check them, and a
// reader that walks an object's members itself asks given_twice. Values built in code, and
// readers called outside the argument decoder, have no repeated keys.
//
// Arrays of byte values arrive packed (shell/channel/payload.hpp). The argument decoder unpacks them
// before a reader sees them, unless the reader says it takes them packed (takes_packed_bytes);
// the readers here accept both forms and answer them alike.

#include "base/error.hpp"
#include "shell/channel/payload.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::commands {

using Json = nlohmann::json;

// How the reader names a found value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Json& value);

// "invalid type: {found}, expected {wanted}"
base::Error invalid_type(const Json& found, std::string_view wanted);
// "invalid value: {found}, expected {wanted}"
base::Error invalid_value(const Json& found, std::string_view wanted);
// "invalid length {n}, expected {wanted}"
base::Error invalid_length(size_t n, std::string_view wanted);
// "missing field `{field}`"
base::Error missing_field(std::string_view field);
// "unknown variant `{tag}`, expected {one of `a`, `b`}"
base::Error unknown_variant(std::string_view tag, const std::vector<std::string_view>& tags);
// "duplicate field `{field}`"
base::Error duplicate_field(std::string_view field);

// True when the payload being read gave `key` more than once in `object`.
bool given_twice(const Json& object, std::string_view key);

// What given_twice answers from on this thread while the scope lives: the argument decoder opens
// one around each reader call with its request's notes.
class RepeatedKeysScope {
  public:
    explicit RepeatedKeysScope(const shell::PayloadNotes* notes);
    ~RepeatedKeysScope();
    RepeatedKeysScope(const RepeatedKeysScope&) = delete;
    RepeatedKeysScope& operator=(const RepeatedKeysScope&) = delete;

  private:
    const shell::PayloadNotes* m_outer;
};

// True for a reader that takes packed byte arrays anywhere in its value as they come; such a
// reader must answer them as the arrays they stand for. Every other reader gets plain arrays.
template <class T> inline constexpr bool takes_packed_bytes = false;
template <class T> inline constexpr bool takes_packed_bytes<std::optional<T>> = takes_packed_bytes<T>;

template <class T> struct Reader; // specialise: static base::Result<T> read(const Json&)

template <class T> base::Result<T> read_json(const Json& value) {
    return Reader<T>::read(value);
}

template <> struct Reader<std::string> { static base::Result<std::string> read(const Json& v); };
template <> struct Reader<bool> { static base::Result<bool> read(const Json& v); };
template <> struct Reader<uint16_t> { static base::Result<uint16_t> read(const Json& v); };
template <> struct Reader<uint32_t> { static base::Result<uint32_t> read(const Json& v); };
template <> struct Reader<uint64_t> { static base::Result<uint64_t> read(const Json& v); };
template <> struct Reader<int32_t> { static base::Result<int32_t> read(const Json& v); };
template <> struct Reader<double> { static base::Result<double> read(const Json& v); };
// A free-form value, as it came (packed byte arrays as plain arrays).
template <> struct Reader<Json> { static base::Result<Json> read(const Json& v); };

template <class T> struct Reader<std::optional<T>> {
    static base::Result<std::optional<T>> read(const Json& v) {
        if (v.is_null())
            return std::optional<T>();
        auto inner = Reader<T>::read(v);
        if (!inner)
            return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class T> struct Reader<std::vector<T>> {
    static base::Result<std::vector<T>> read(const Json& v) {
        if (shell::is_packed_bytes(v)) {
            std::vector<T> out;
            out.reserve(v.get_binary().size());
            for (uint8_t byte : v.get_binary()) {
                auto element = Reader<T>::read(Json(static_cast<Json::number_unsigned_t>(byte)));
                if (!element)
                    return std::unexpected(element.error());
                out.push_back(std::move(*element));
            }
            return out;
        }
        if (!v.is_array())
            return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto element = Reader<T>::read(item);
            if (!element)
                return std::unexpected(element.error());
            out.push_back(std::move(*element));
        }
        return out;
    }
};

template <class T> struct Reader<std::map<std::string, T>> {
    static base::Result<std::map<std::string, T>> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "a map"));
        std::map<std::string, T> out;
        for (const auto& [key, item] : v.items()) {
            auto element = Reader<T>::read(item);
            if (!element)
                return std::unexpected(element.error());
            out.emplace(key, std::move(*element));
        }
        return out;
    }
};

// Reads field `name` of a JSON object for a record reader: absent is "missing field", given
// twice "duplicate field".
template <class T> base::Result<T> read_field(const Json& object, std::string_view name) {
    if (given_twice(object, name))
        return std::unexpected(duplicate_field(name));
    auto it = object.find(name);
    if (it == object.end())
        return std::unexpected(missing_field(name));
    return Reader<T>::read(*it);
}

// An optional field: absent or null is nothing; given twice is "duplicate field".
template <class T>
base::Result<std::optional<T>> read_optional_field(const Json& object, std::string_view name) {
    if (given_twice(object, name))
        return std::unexpected(duplicate_field(name));
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::optional<T>();
    auto value = Reader<T>::read(*it);
    if (!value)
        return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

} // namespace vantle::commands
