/*
 * Cuts a byte stream into lines and passes them from a reader thread to a consumer through a
 * locked queue. The consumer sleeps until a line or the close arrives. Closing is the reader's
 * last step, whatever ended the input, and lets the consumer's loop finish.
 */
#include "mcp_stdio/line_reader.hpp"

#include "base/text.hpp"

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace vantle::mcp_stdio::proxy {

void LineChannel::send(std::string line) {
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    m_ready.notify_one();
}

void LineChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_one();
}

std::optional<std::string> LineChannel::receive() {
    std::unique_lock lock(m_mutex);
    // The condition is checked before sleeping, so a line sent earlier is not missed. Queued lines
    // are handed out even after the close.
    m_ready.wait(lock, [&] { return !m_lines.empty() || m_closed; });
    if (m_lines.empty())
        return std::nullopt;
    std::string line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

void read_lines(int fd, LineChannel& channel) {
    std::string pending;
    size_t scanned = 0; // bytes of `pending` already known to hold no line feed
    char buffer[65536];
    bool valid = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            // With reads "ab" and "c\nd", the second search starts at 2, finds the line feed at 3
            // and sends "abc"; "d" stays pending.
            size_t end = pending.find('\n', scanned);
            if (end == std::string::npos)
                break;
            std::string_view line(pending.data() + start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            // Checked on whole lines, because a read may end in the middle of a multi-byte
            // character.
            if (!base::text::is_valid_utf8(line)) {
                valid = false;
                break;
            }
            channel.send(std::string(line));
            start = end + 1;
            scanned = start;
        }
        if (!valid)
            break;
        pending.erase(0, start);
        scanned = pending.size();
    }
    if (valid && !pending.empty() && base::text::is_valid_utf8(pending))
        channel.send(std::move(pending));
    channel.close();
}

void start_stdin_reader(std::shared_ptr<LineChannel> channel) {
    // The thread's own share keeps the channel alive for as long as it reads.
    std::thread([channel] { read_lines(STDIN_FILENO, *channel); }).detach();
}

} // namespace vantle::mcp_stdio::proxy
