/*
 * Stores each reply and channel message under one mutex, so a command body may answer from another
 * thread while the test waits. Replies are kept per call id in arrival order and reading removes
 * none of them, so a test can wait for the first and then count whether a second came.
 */
#pragma once
// A Caller that records answers and channel sends, for driving command bodies in tests.

#include "shell/channel/command.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace test_support {

class RecordingCaller : public shell::Caller {
  public:
    explicit RecordingCaller(std::string label = "main") : m_label(std::move(label)) {}
    const std::string& label() const override { return m_label; }

    void answer(uint64_t call_id, shell::CommandReply reply) override {
        std::lock_guard lock(m_mutex);
        m_answers[call_id].push_back(std::move(reply));
        m_changed.notify_all();
    }
    void channel_send(uint32_t channel_id, shell::ChannelMessage message) override {
        std::lock_guard lock(m_mutex);
        m_sends.emplace_back(channel_id, std::move(message));
        m_changed.notify_all();
    }

    // Waits (at most `timeout`) for the answer to `call_id`; nullopt on time-out.
    std::optional<shell::CommandReply>
    wait_answer(uint64_t call_id, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before sleeping, so an answer recorded before this call is
        // returned at once.
        if (!m_changed.wait_for(lock, timeout, [&] { return m_answers.contains(call_id); }))
            return std::nullopt;
        return m_answers[call_id].front();
    }
    size_t answer_count(uint64_t call_id) {
        std::lock_guard lock(m_mutex);
        // The contains check keeps operator[] from inserting an empty list for an unanswered id;
        // with such an entry, wait_answer would stop waiting and take front() of nothing.
        return m_answers.contains(call_id) ? m_answers[call_id].size() : 0;
    }
    std::vector<std::pair<uint32_t, shell::ChannelMessage>> sends() {
        std::lock_guard lock(m_mutex);
        return m_sends;
    }

  private:
    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, std::vector<shell::CommandReply>> m_answers;
    std::vector<std::pair<uint32_t, shell::ChannelMessage>> m_sends;
};

} // namespace test_support
