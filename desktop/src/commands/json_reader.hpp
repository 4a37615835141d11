#pragma once
// Reading typed values out of JSON with the JSON reader's own failure reasons, which the
// editor shows and matches: "invalid type: integer `5`, expected a string",
// "invalid value: integer `-1`, expected u16", "missing field `email`", ...
//
// Reader<T>::read(value) gives T or the reason. Subsystems add readers for their records by
// specialising Reader<T>; the helpers below build the standard reasons.

#include "base/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::commands {

using Json = nlohmann::json;
using Reason = std::string;

// How the reader names a found value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Json& value);

// "invalid type: {found}, expected {wanted}"
Reason invalid_type(const Json& found, std::string_view wanted);
// "invalid value: {found}, expected {wanted}"
Reason invalid_value(const Json& found, std::string_view wanted);
// "invalid length {n}, expected {wanted}"
Reason invalid_length(size_t n, std::string_view wanted);
// "missing field `{field}`"
Reason missing_field(std::string_view field);
// "unknown variant `{tag}`, expected {one of `a`, `b`}"
Reason unknown_variant(std::string_view tag, const std::vector<std::string_view>& tags);

template <class T> struct Reader; // specialise: static base::Result<T, Reason> read(const Json&)

template <class T> base::Result<T, Reason> read_json(const Json& value) {
    return Reader<T>::read(value);
}

template <> struct Reader<std::string> { static base::Result<std::string, Reason> read(const Json& v); };
template <> struct Reader<bool> { static base::Result<bool, Reason> read(const Json& v); };
template <> struct Reader<uint16_t> { static base::Result<uint16_t, Reason> read(const Json& v); };
template <> struct Reader<uint32_t> { static base::Result<uint32_t, Reason> read(const Json& v); };
template <> struct Reader<uint64_t> { static base::Result<uint64_t, Reason> read(const Json& v); };
template <> struct Reader<int32_t> { static base::Result<int32_t, Reason> read(const Json& v); };
template <> struct Reader<double> { static base::Result<double, Reason> read(const Json& v); };
template <> struct Reader<Json> {
    static base::Result<Json, Reason> read(const Json& v) { return v; }
};

template <class T> struct Reader<std::optional<T>> {
    static base::Result<std::optional<T>, Reason> read(const Json& v) {
        if (v.is_null())
            return std::optional<T>();
        auto inner = Reader<T>::read(v);
        if (!inner)
            return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class T> struct Reader<std::vector<T>> {
    static base::Result<std::vector<T>, Reason> read(const Json& v) {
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
    static base::Result<std::map<std::string, T>, Reason> read(const Json& v) {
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

// Reads field `name` of a JSON object for a record reader: absent is "missing field".
template <class T> base::Result<T, Reason> read_field(const Json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end())
        return std::unexpected(missing_field(name));
    return Reader<T>::read(*it);
}

// An optional field: absent or null is nothing.
template <class T>
base::Result<std::optional<T>, Reason> read_optional_field(const Json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::optional<T>();
    auto value = Reader<T>::read(*it);
    if (!value)
        return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

} // namespace vantle::commands
