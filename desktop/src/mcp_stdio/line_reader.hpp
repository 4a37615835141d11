#pragma once
// The client's input as lines: a plain thread blocks on standard input so that a read never
// holds up a relay, and hands each line to the run loop over an unbounded channel.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantle::mcp_stdio::proxy {

// First in, first out, one sender and one receiver. Closing keeps what is queued.
class LineChannel {
  public:
    void send(std::string line);
    void close();
    // The next line; nothing once the channel is closed and empty.
    std::optional<std::string> receive();

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string> m_lines;
    bool m_closed = false;
};

// Reads `fd` until the end of input, a read error, or a line that is not UTF-8, sending each
// line without its line end (and one carriage return before it); then closes the channel.
void read_lines(int fd, LineChannel& channel);

// Starts read_lines on standard input on a detached thread.
void start_stdin_reader(std::shared_ptr<LineChannel> channel);

} // namespace vantle::mcp_stdio::proxy
