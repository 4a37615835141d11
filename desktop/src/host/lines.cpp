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

} // namespace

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
    std::string_view rest = chunk.substr(start);
    if (buffer.skipping || rest.empty())
        return batch;
    if (buffer.held.size() + rest.size() > line_limit) {
        reset_held(buffer.held);
        buffer.skipping = true;
        batch.dropped = true;
    } else {
        buffer.held.append(rest);
    }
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
