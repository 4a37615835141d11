#pragma once
// JSON read from and written to other programs. nlohmann's object map keeps members sorted by
// name (byte order) and keeps the last of a repeated name, so a value written here comes out
// compact with its members in ascending name order at every depth.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::json {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects parse_json takes.
inline constexpr int MAX_DEPTH = 128;

// The offset just past the first "[" or "{" that opens a level deeper than `limit`, if one does.
// Only the brackets outside strings count, so the scan is cheap and runs before any parse: a
// parser recurses (and anything written from its value does), and a deeper text could exhaust
// the stack.
std::optional<size_t> too_deep_at(std::string_view text, int limit = MAX_DEPTH);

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

// The JSON string that holds `text`, with the escapes quote_in_place writes.
std::string quote(std::string_view text);

// Appends UTF-8 text to `out` with the escapes of a JSON string (those of quote_in_place),
// without the quotation marks. Output of many megabytes goes through here, so it is escaped a
// block of bytes at a time, in `out`'s own buffer.
void append_escaped(std::string& out, std::string_view utf8_text);
// append_escaped of bytes that may not be UTF-8, checked in the same pass: false, and `out`
// unchanged, when they are not.
bool append_escaped_if_utf8(std::string& out, std::string_view bytes);
// append_escaped of the bytes decoded as UTF-8, U+FFFD for each maximal invalid subpart.
void append_escaped_lossy(std::string& out, std::string_view bytes);

} // namespace base::json
