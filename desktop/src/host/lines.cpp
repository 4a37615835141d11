#include "host/lines.hpp"

#include "base/text.hpp"

namespace vantle::host::lines {

namespace {

// Empties the held bytes, giving back storage beyond the kept capacity.
void reset_held(std::string& held) {
    if (held.capacity() > kept_capacity) {
        std::string smaller;
        smaller.reserve(kept_capacity);
        held.swap(smaller);
    } else {
        held.clear();
    }
}

// A complete line as text. Valid UTF-8 (nearly always) is moved out as it is.
std::string line_text(std::string bytes) {
    if (base::text::is_valid_utf8(bytes))
        return bytes;
    return base::text::utf8_lossy(bytes);
}

// Keeps the part of a line that the chunk ends with, or starts skipping the line when it passes the limit.
void hold_rest(LineBuffer& buffer, std::string_view rest, bool& dropped) {
    if (buffer.skipping || rest.empty())
        return;
    if (buffer.held.size() + rest.size() > line_limit) {
        reset_held(buffer.held);
        buffer.skipping = true;
        dropped = true;
    } else {
        buffer.held.append(rest);
    }
}

// The line that `part` ends (after what the buffer holds), as bytes, to `take`; nothing when the
// line is skipped or passes the limit.
template <class Take> void end_line(LineBuffer& buffer, std::string_view part, bool& dropped, Take&& take) {
    if (buffer.skipping) {
        buffer.skipping = false;
    } else if (buffer.held.size() + part.size() > line_limit) {
        dropped = true;
    } else if (buffer.held.empty()) {
        take(part);
    } else {
        buffer.held.append(part);
        take(std::string_view(buffer.held));
    }
    reset_held(buffer.held);
}

} // namespace

bool forward_line_bytes(LineBuffer& buffer, std::string_view chunk,
                        const std::function<void(std::string_view bytes)>& append) {
    bool dropped = false;
    auto whole_line = [&](std::string_view line) {
        append(line);
        append("\n");
    };
    size_t first = chunk.find('\n');
    if (first == std::string_view::npos) {
        hold_rest(buffer, chunk, dropped);
        return dropped;
    }
    end_line(buffer, chunk.substr(0, first), dropped, whole_line);
    size_t last = chunk.rfind('\n');
    if (last > first) {
        // The whole lines between the first and the last line feed go in one piece, line feeds
        // and all: a line feed never belongs to a character, so the text is that of each line.
        std::string_view middle = chunk.substr(first + 1, last - first);
        if (middle.size() <= line_limit) {
            append(middle);
        } else {
            size_t start = 0;
            for (size_t end; (end = middle.find('\n', start)) != std::string_view::npos; start = end + 1)
                end_line(buffer, middle.substr(start, end - start), dropped, whole_line);
        }
    }
    hold_rest(buffer, chunk.substr(last + 1), dropped);
    return dropped;
}

bool forward_lines(LineBuffer& buffer, std::string_view chunk,
                   const std::function<void(std::string_view text)>& append) {
    std::string decoded;
    return forward_line_bytes(buffer, chunk, [&](std::string_view bytes) {
        if (base::text::is_valid_utf8(bytes)) {
            append(bytes);
        } else {
            decoded = base::text::utf8_lossy(bytes);
            append(decoded);
        }
    });
}

bool forward_lines(LineBuffer& buffer, std::string_view chunk, std::string& out) {
    return forward_lines(buffer, chunk, [&](std::string_view text) { out.append(text); });
}

bool for_each_line(LineBuffer& buffer, std::string_view chunk,
                   const std::function<void(std::string_view text)>& take) {
    bool dropped = false;
    std::string decoded;
    auto as_text = [&](std::string_view line) {
        if (base::text::is_valid_utf8(line)) {
            take(line);
        } else {
            decoded = base::text::utf8_lossy(line);
            take(decoded);
        }
    };
    size_t start = 0;
    for (size_t end; (end = chunk.find('\n', start)) != std::string_view::npos; start = end + 1)
        end_line(buffer, chunk.substr(start, end - start), dropped, as_text);
    hold_rest(buffer, chunk.substr(start), dropped);
    return dropped;
}

LineBatch split_lines(LineBuffer& buffer, std::string_view chunk) {
    LineBatch batch;
    size_t start = 0;
    for (size_t end; (end = chunk.find('\n', start)) != std::string_view::npos; start = end + 1) {
        std::string_view part = chunk.substr(start, end - start);
        if (buffer.skipping) {
            buffer.skipping = false;
        } else if (buffer.held.size() + part.size() > line_limit) {
            batch.dropped = true;
        } else if (buffer.held.empty()) {
            // The whole line is in this chunk: copied once, not through the buffer.
            batch.lines.push_back(line_text(std::string(part)));
        } else {
            buffer.held.append(part);
            if (buffer.held.capacity() > kept_capacity) {
                // Its storage goes with the line; the buffer starts again at the kept size.
                batch.lines.push_back(line_text(std::move(buffer.held)));
                buffer.held = std::string();
                buffer.held.reserve(kept_capacity);
            } else {
                batch.lines.push_back(line_text(buffer.held));
            }
        }
        reset_held(buffer.held);
    }
    hold_rest(buffer, chunk.substr(start), batch.dropped);
    return batch;
}

std::string decode_chunk(Utf8Carry& carry, std::string_view chunk) {
    return base::text::utf8_lossy_chunk(carry.bytes, chunk);
}

std::string finish_carry(Utf8Carry& carry) {
    return base::text::utf8_lossy_finish(carry.bytes);
}

std::string join_lines(std::vector<std::string> lines) {
    size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

} // namespace vantle::host::lines
