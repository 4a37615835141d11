#pragma once
// Small text helpers shared by every layer: UTF-8 checks and decoding, Unicode white-space
// trimming, ASCII case folding and the quoted-literal form used in messages and log lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::text {

bool is_valid_utf8(std::string_view bytes);

// Decodes one code point at `pos`; on an invalid sequence returns nullopt and `length` is the
// number of bytes that make up the maximal invalid prefix (at least 1).
std::optional<char32_t> decode_utf8(std::string_view bytes, size_t pos, size_t& length);

void append_utf8(std::string& out, char32_t cp);

// Invalid sequences become U+FFFD, one per maximal invalid subpart (as the WHATWG decoder does).
std::string utf8_lossy(std::string_view bytes);

// utf8_lossy for a stream that arrives in chunks. `carry` holds the bytes (at most three)
// that began a character at the end of the previous chunk and could still be completed; they
// are decoded with the next chunk instead of being replaced. Each maximal invalid subpart
// becomes one U+FFFD, as in utf8_lossy. The text may be empty.
std::string utf8_lossy_chunk(std::string& carry, std::string_view chunk);

// Ends such a stream: a carried incomplete character becomes one U+FFFD; empties `carry`.
std::string utf8_lossy_finish(std::string& carry);

// Code points of a valid UTF-8 text.
std::u32string to_u32(std::string_view utf8);

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Trims Unicode white space from both ends of valid UTF-8 text.
std::string_view trim(std::string_view utf8);

std::string ascii_lower(std::string_view s);

// A control, format, separator or private-use character: shown escaped in quoted literals.
bool is_unprintable(char32_t cp);

// The quoted-literal form: in double quotes; \" \\ \0 \t \r \n escaped, other unprintable
// characters as \u{hex}, and bytes that are not UTF-8 as \xNN (upper-case hex).
std::string quote(std::string_view bytes);

std::vector<std::string_view> split(std::string_view s, char sep);

// The first `count` characters of valid UTF-8 text, never a cut character and with nothing
// appended; the whole text when it has `count` characters or fewer.
std::string truncate_chars(std::string_view utf8, size_t count);

} // namespace base::text
