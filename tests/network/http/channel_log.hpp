/*
 * Messages and end notices come in through channel_send and channel_end, which change the log
 * under one mutex and wake the waiting test. The test sleeps in a wait method until enough has
 * arrived or its limit runs out, then reads the log through copies. Channel numbers are ignored
 * and nothing is reset, so one log serves one channel.
 */
#pragma once
// A calling web view for the proxied requests' tests: records every channel message and the
// channel's end notice, and lets a test wait for either.

#include "shell/channel/command.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace http_test {

struct Message {
    bool bytes = false;
    std::string body;
};

class ChannelLog : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t, shell::CommandReply) override {}
    void channel_send(uint32_t, shell::ChannelMessage message) override {
        std::lock_guard lock(m_mutex);
        // A late message is flagged and still stored.
        if (m_ended)
            m_after_end = true;
        m_messages.push_back({message.is_bytes, std::move(message.body)});
        m_changed.notify_all();
    }
    void channel_end(uint32_t) override {
        std::lock_guard lock(m_mutex);
        // Counted apart from the flag, so a repeated end notice shows.
        ++m_ends;
        m_ended = true;
        m_changed.notify_all();
    }

    bool wait_end(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_ended; });
    }
    // Counts from the start: with two messages logged, waiting for 2 returns at once.
    bool wait_messages(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_messages.size() >= n; });
    }
    std::vector<Message> messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    int ends() {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }
    bool sent_after_end() {
        std::lock_guard lock(m_mutex);
        return m_after_end;
    }

  private:
    std::string m_label = "main";
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
    int m_ends = 0;
    bool m_ended = false;
    bool m_after_end = false;
};

} // namespace http_test
