#pragma once
// JSON read from and written to other programs. nlohmann's object map keeps members sorted by
// name (byte order) and keeps the last of a repeated name, so a value written here comes out
// compact with its members in ascending name order at every depth.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace base::json {

using Json = nlohmann::json;

// Exactly one JSON value with only JSON white space around it. No byte-order mark, and at most
// 128 levels of nesting: writing a value out recurses, and a deeper one could exhaust the stack.
std::optional<Json> parse_json(std::string_view text);

// Compact text without white space; text that is not UTF-8 is written with U+FFFD in its place.
std::string to_compact(const Json& value);

// Turns valid UTF-8 text into the JSON string that holds it, exactly as to_compact writes one:
// quoted, with \" \\ \b \f \n \r \t and \u00xx for the other control characters, every other byte
// as it is. The work is done in the text's own buffer when its capacity holds the escapes, so a
// large text never exists twice; otherwise one buffer of the final size is made.
void quote_in_place(std::string& text);

} // namespace base::json
