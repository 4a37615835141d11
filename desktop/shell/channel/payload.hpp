#pragma once
// Reading a call's JSON arguments. The value is the one nlohmann's reader gives, with two
// differences that the command layer needs and a plain parse cannot give it:
//
// - An object that names a key twice keeps the last value, as the plain reader does, but the
//   notes remember the key, so that a record reader can refuse a member given twice.
// - An array whose elements are all integers from 0 to 255 is kept packed, one byte per element,
//   as a binary value of subtype `packed_bytes_subtype`: a large request body then costs its size
//   instead of a JSON value per byte. `unpack_bytes` turns such values back into plain arrays for
//   every reader that does not take them packed.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shell {

using Json = nlohmann::json;

inline constexpr std::uint64_t packed_bytes_subtype = 0x62;

// What the reader noticed beside the value. Objects are known by their storage, which stays where
// it is while the value that holds it is moved; every object named here lives as long as the
// notes, in the payload or in `kept`, so no other object can take its address meanwhile.
struct PayloadNotes {
    // The keys that each object gave more than once, in the order they were repeated.
    std::unordered_map<const Json::object_t*, std::vector<std::string>> repeated_keys;
    // The payload holds packed byte arrays.
    bool packed = false;
    // Values that a repeated key replaced, and what else the notes must keep alive.
    std::vector<Json> kept;

    // True when `object` is an object of this payload that gave `key` more than once.
    bool repeated(const Json& object, std::string_view key) const;
};

struct JsonPayload {
    Json value;
    std::shared_ptr<PayloadNotes> notes;
};

// The payload in `text`, or nothing when the text is not one JSON value (what Json::parse
// refuses, it refuses).
std::optional<JsonPayload> read_payload(std::string_view text);

// A packed byte array made by the reader.
bool is_packed_bytes(const Json& value);

// Replaces every packed byte array inside `value` (itself included) with the array of integers
// it stands for.
void unpack_bytes(Json& value);

} // namespace shell
