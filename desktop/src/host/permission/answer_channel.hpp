#pragma once
// A question's one-shot answer channel. The sending end lives in the store with the question; the
// receiving end goes to whoever waits. Waiting holds no thread: the receiver hands a continuation
// that runs once, on the thread that sends (or drops the sender), with the answer or with nothing
// when the sender went away unanswered. Sending never blocks.

#include "host/permission/question.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vantle::host::permission {

namespace detail {
struct AnswerState;
}

class AnswerSender {
  public:
    explicit AnswerSender(std::shared_ptr<detail::AnswerState> state) : m_state(std::move(state)) {}
    AnswerSender(AnswerSender&&) noexcept = default;
    AnswerSender& operator=(AnswerSender&& other) noexcept;
    AnswerSender(const AnswerSender&) = delete;
    AnswerSender& operator=(const AnswerSender&) = delete;
    // Dropped unanswered: the waiter learns that no answer comes.
    ~AnswerSender();

    // Hands the answer over and uses the sender up. The answer comes back when nobody waits for
    // it any more (the receiver is gone, or the sender was used already).
    std::optional<PermissionAnswer> send(PermissionAnswer answer);

  private:
    void close();
    std::shared_ptr<detail::AnswerState> m_state;
};

class AnswerReceiver {
  public:
    // Runs with the answer, or with nothing when the sender went away without one.
    using Continuation = std::function<void(std::optional<PermissionAnswer>)>;

    explicit AnswerReceiver(std::shared_ptr<detail::AnswerState> state) : m_state(std::move(state)) {}
    AnswerReceiver(AnswerReceiver&&) noexcept = default;
    AnswerReceiver& operator=(AnswerReceiver&& other) noexcept;
    AnswerReceiver(const AnswerReceiver&) = delete;
    AnswerReceiver& operator=(const AnswerReceiver&) = delete;
    // Dropped without a continuation: a later answer goes back to its sender.
    ~AnswerReceiver();

    // Uses the receiver up. `then` runs once: at once, here, when the outcome is known already,
    // else on the thread that sends or drops the sender. It must not block.
    void then(Continuation continuation) &&;

  private:
    void release();
    std::shared_ptr<detail::AnswerState> m_state;
};

std::pair<AnswerSender, AnswerReceiver> answer_channel();

} // namespace vantle::host::permission
