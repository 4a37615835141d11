/*
 * Carries one answer from whoever settles a question to whoever waits for it. Both ends share one
 * mutex-guarded state, and either may act first: an answer is kept until a continuation is set, a
 * continuation until the sender sends or goes away. Whichever comes second runs the continuation
 * on its own thread. An end empties its pointer to the state when used, so using or destroying it
 * again changes nothing.
 */
#include "host/permission/answer_channel.hpp"

namespace vantle::host::permission {

namespace detail {

struct AnswerState {
    std::mutex mutex;
    std::optional<PermissionAnswer> answer;
    bool sender_done = false;   // sent, or dropped
    bool receiver_gone = false; // dropped without a continuation, or its continuation has run
    AnswerReceiver::Continuation continuation;
};

} // namespace detail

namespace {

// Runs the continuation, outside the lock, once the outcome is known and somebody waits.
void deliver(const std::shared_ptr<detail::AnswerState>& state, std::unique_lock<std::mutex>& lock) {
    if (!state->sender_done || !state->continuation)
        return;
    auto continuation = std::move(state->continuation);
    state->continuation = nullptr;
    state->receiver_gone = true;
    auto answer = std::move(state->answer);
    state->answer.reset();
    // Unlocked first, because the continuation is the waiter's code and would otherwise run with
    // this mutex held.
    lock.unlock();
    continuation(std::move(answer));
}

} // namespace

AnswerSender& AnswerSender::operator=(AnswerSender&& other) noexcept {
    if (this != &other) {
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

AnswerSender::~AnswerSender() {
    close();
}

void AnswerSender::close() {
    auto state = std::move(m_state);
    m_state.reset();
    // Empty after a send or a move, so destroying a used sender cannot report a second outcome.
    if (!state)
        return;
    std::unique_lock lock(state->mutex);
    state->sender_done = true;
    deliver(state, lock);
}

std::optional<PermissionAnswer> AnswerSender::send(PermissionAnswer answer) {
    auto state = std::move(m_state);
    m_state.reset();
    if (!state)
        return answer;
    std::unique_lock lock(state->mutex);
    state->sender_done = true;
    // Read under the lock that release also takes: the answer is either handed back here or stored
    // while the receiver still exists.
    if (state->receiver_gone)
        return answer;
    state->answer = std::move(answer);
    deliver(state, lock);
    return std::nullopt;
}

AnswerReceiver& AnswerReceiver::operator=(AnswerReceiver&& other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

AnswerReceiver::~AnswerReceiver() {
    release();
}

void AnswerReceiver::release() {
    auto state = std::move(m_state);
    m_state.reset();
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    // An answer that was sent but not picked up is discarded here; its sender was already told it
    // was taken.
    state->answer.reset();
}

void AnswerReceiver::then(Continuation continuation) && {
    auto state = std::move(m_state);
    m_state.reset();
    if (!state)
        return continuation(std::nullopt);
    std::unique_lock lock(state->mutex);
    state->continuation = std::move(continuation);
    deliver(state, lock);
}

std::pair<AnswerSender, AnswerReceiver> answer_channel() {
    auto state = std::make_shared<detail::AnswerState>();
    return {AnswerSender(state), AnswerReceiver(state)};
}

} // namespace vantle::host::permission
