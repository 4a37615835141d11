#pragma once
// For driving the dispatcher in a loop (benchmarks): a Caller that keeps only the one answer in
// flight, so that memory does not grow with the calls, and an event sink that drops everything.

#include "shell/channel/command.hpp"
#include "support/no_events.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace test_support {

class WaitingCaller : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t, shell::CommandReply reply) override {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
        m_changed.notify_all();
    }
    void channel_send(uint32_t, shell::ChannelMessage) override {}
    // Waits for the answer and takes it.
    shell::CommandReply take() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_reply.has_value(); });
        auto reply = std::move(*m_reply);
        m_reply.reset();
        return reply;
    }

  private:
    std::string m_label = "main";
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<shell::CommandReply> m_reply;
};

} // namespace test_support
