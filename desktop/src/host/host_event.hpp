#pragma once
// What the host tells the editor about one hosted program, on the `events` channel the editor
// gave with host_start: the program's output, replies the host writes in the program's name,
// the program's end and the permission questions it waits on. Each event is one compact JSON
// object: "type" first, then the variant's members in their declared order.

#include "base/json_text.hpp"
#include "shell/channel/command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantle::host {

namespace host_event {
struct Stdout {
    std::string data; // valid UTF-8
};
struct Stderr {
    std::string data; // valid UTF-8
};
// The program has ended and nothing more comes for it; both null when the host killed it.
struct Close {
    std::optional<int32_t> code;
    std::optional<int32_t> signal;
};
// A permission question the program's request waits on.
struct Permission {
    uint64_t id;
    std::string title;
    bool waiting;
};
} // namespace host_event

using HostEvent =
    std::variant<host_event::Stdout, host_event::Stderr, host_event::Close, host_event::Permission>;

// The event as the channel carries it: {"type":"close","code":0,"signal":null}.
std::string host_event_text(const HostEvent& event);

// The text of a stdout event whose data comes in pieces of UTF-8 text, each escaped as it
// comes: the same text as host_event_text(Stdout{the pieces joined}), without the joined copy.
class StdoutEventWriter {
  public:
    // `expected`: about how many bytes of data will come.
    explicit StdoutEventWriter(size_t expected);
    void append(std::string_view utf8_text) { base::json::append_escaped(m_text, utf8_text); }
    // Bytes decoded as UTF-8 (U+FFFD for what is not), checked as they are escaped.
    void append_bytes(std::string_view bytes) { base::json::append_escaped_lossy(m_text, bytes); }
    bool empty() const { return m_text.size() == start.size(); }
    std::string finish() &&;

  private:
    static constexpr std::string_view start = R"({"type":"stdout","data":")";
    std::string m_text;
};

// Writes the event and hands it to the channel as a JSON body. Never blocks and never waits
// for the editor; an event the page can no longer take is dropped by the shell, and the
// sender carries on.
void send_host_event(const shell::Channel& channel, HostEvent event);

} // namespace vantle::host
