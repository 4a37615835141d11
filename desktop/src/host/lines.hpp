#pragma once
// Cutting a hosted program's byte streams into lines, and bytes into text. Messages between
// the host and its programs are lines ending in a line feed; a runaway line is dropped at the
// line limit instead of exhausting memory. Standard error, and the output of plain programs,
// are not cut into lines but decoded chunk by chunk as they come.
//
// A LineBuffer and a Utf8Carry belong to one program and one direction; their owner uses them
// under its own lock, so they have none.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::host::lines {

// The longest line kept, without its line feed (2^28 bytes); one byte more and it is dropped.
inline constexpr size_t line_limit = 268'435'456;
// After each line a buffer whose storage grew beyond this is cut back to exactly this much, so
// one long line does not keep its memory for the life of the program.
inline constexpr size_t kept_capacity = 1'048'576;

struct LineBuffer {
    std::string held;      // the start of a line whose line feed has not come yet
    bool skipping = false; // throwing away the rest of a line that passed the limit
};

struct LineBatch {
    std::vector<std::string> lines; // each complete line without its line feed, in order
    bool dropped = false;           // at least one line passed the limit in this call
};

// Takes the whole chunk. Only a line feed ends a line (a carriage return before it stays in
// the line). Lines are decoded as UTF-8 with U+FFFD for each maximal invalid subpart. A line
// that passes the limit is reported dropped once, in the call where it passed it.
LineBatch split_lines(LineBuffer& buffer, std::string_view chunk);

// split_lines for a program whose every line goes on as it is: appends each complete line as
// text, followed by its line feed, to `out`, straight from the chunk (no string per line).
// Gives whether a line passed the limit in this call. The same lines, texts and drops as
// split_lines.
bool forward_lines(LineBuffer& buffer, std::string_view chunk, std::string& out);
// The same text, handed to `append` in pieces (a view valid during the call) instead of copied.
bool forward_lines(LineBuffer& buffer, std::string_view chunk,
                   const std::function<void(std::string_view text)>& append);

// forward_lines before decoding: the same pieces, as the bytes they were decoded from (each
// piece's text is utf8_lossy of its bytes), so that the taker can check and use them in one pass.
bool forward_line_bytes(LineBuffer& buffer, std::string_view chunk,
                        const std::function<void(std::string_view bytes)>& append);

// split_lines where each complete line is handed to `take` as text, a view valid during the
// call, instead of a string of its own. Gives whether a line passed the limit in this call.
bool for_each_line(LineBuffer& buffer, std::string_view chunk,
                   const std::function<void(std::string_view text)>& take);

// The bytes (at most three) that began a character at the end of the previous chunk.
struct Utf8Carry {
    std::string bytes;
};

// The chunk as text, with the carried bytes in front; a character cut at the chunk's end is
// carried to the next chunk rather than replaced. The text may be empty.
std::string decode_chunk(Utf8Carry& carry, std::string_view chunk);

// At the end of a stream: a carried incomplete character becomes one U+FFFD.
std::string finish_carry(Utf8Carry& carry);

// Every line followed by one line feed; no lines give the empty text.
std::string join_lines(std::vector<std::string> lines);

} // namespace vantle::host::lines
