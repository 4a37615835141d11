/*
 * Queues questions and settles them by sending an answer through each one's channel. ask lists a
 * question in the store and returns the receiving end, which wait_answer ties to a deadline; the
 * settle functions take matching questions out under the store's mutex and answer them after it is
 * released. The split matters because sending can run the waiter's continuation at once on the
 * same thread. A question from an owner recorded as closed is cancelled instead of listed.
 */
#include "host/permission/permissions.hpp"

#include "base/crypto.hpp"
#include "base/runtime.hpp"

#include <algorithm>

namespace vantle::host::permission {

namespace {

std::optional<std::string> random_token() {
    // 16 random bytes become a token of 32 lowercase hex characters.
    auto bytes = base::crypto::random_bytes(16);
    if (!bytes)
        return std::nullopt;
    return base::crypto::hex_lower(*bytes);
}

// Takes out, in their order, the questions that `matches`, leaving the rest in theirs.
template <class Match> std::vector<PendingQuestion> take_out(Permissions& store, Match matches) {
    // `matches` runs with the store locked, so it must not lock the store itself.
    std::lock_guard lock(store.mutex());
    std::vector<PendingQuestion> all = std::move(store.pending());
    store.pending().clear();
    std::vector<PendingQuestion> taken;
    for (PendingQuestion& question : all) {
        if (matches(question))
            taken.push_back(std::move(question));
        else
            store.pending().push_back(std::move(question));
    }
    return taken;
}

// Hands each question its own copy of the answer, releases them, and tells "main" when any was
// taken.
void answer_all(std::vector<PendingQuestion> taken, shell::EventEmitter& events,
                const PermissionAnswer& answer) {
    if (taken.empty())
        return;
    for (PendingQuestion& question : taken)
        (void)send_outcome(std::move(question.answer), answer);
    taken.clear();
    notify_asked(events);
}

} // namespace

Permissions::Permissions(Options options) : m_options(std::move(options)) {}

// A draw that gives nothing does not stop the question: it is listed all the same and can still be
// settled by id.
std::string Permissions::draw_token() const {
    auto token = m_options.draw_token ? m_options.draw_token() : random_token();
    return token.value_or("");
}

Asked ask(Permissions& store, shell::EventEmitter& events, PermissionQuestion question, uint32_t owner,
          std::string session) {
    Clock::TimePoint created = store.clock().now();
    uint64_t id = store.take_id();
    auto [sender, receiver] = answer_channel();
    std::optional<AnswerSender> closed;
    {
        std::lock_guard lock(store.mutex());
        // Checked under the same lock as the insertion: either forget_process closed the owner
        // first and the question is cancelled, or the question is already listed and
        // forget_process finds it.
        if (store.closed_owners().contains(owner)) {
            closed.emplace(std::move(sender));
        } else {
            std::string token = store.draw_token();
            store.pending().push_back(PendingQuestion{.session = std::move(session),
                                                      .token = std::move(token),
                                                      .question = std::move(question),
                                                      .id = id,
                                                      .created = created,
                                                      .answer = std::move(sender),
                                                      .owner = owner});
        }
    }
    // No continuation is set yet, so the Cancelled answer stays in the channel until the caller
    // waits on the receiver.
    if (closed)
        (void)send_outcome(std::move(*closed), answer::Cancelled{});
    notify_asked(events);
    return {id, std::move(receiver)};
}

void wait_answer(Permissions& store, shell::EventEmitter& events, base::runtime::Runtime& runtime,
                 uint64_t id, AnswerReceiver answer, std::function<void(PermissionAnswer)> done) {
    // Whichever of the answer and the deadline claims the wait first ends it.
    struct Wait {
        std::atomic<bool> claimed = false;
        std::function<void(PermissionAnswer)> done;
        base::runtime::TimerHandle timer;
    };
    auto wait = std::make_shared<Wait>();
    wait->done = std::move(done);
    // Armed before the continuation is set, because an outcome already known runs the continuation
    // at once, and that cancels this timer. `store` and `events` are captured by reference and
    // must outlive it.
    wait->timer = runtime.after(store.wait_limit(), [wait, &store, &events, id] {
        if (wait->claimed.exchange(true))
            return;
        // Sending Refused can run the continuation below on this thread; it finds the wait already
        // claimed and returns, so `done` runs once.
        settle_by_id(store, events, answer::Refused{}, id);
        auto done = std::move(wait->done);
        done(answer::Refused{});
    });
    std::move(answer).then([wait](std::optional<PermissionAnswer> outcome) {
        if (wait->claimed.exchange(true))
            return;
        wait->timer.cancel();
        auto done = std::move(wait->done);
        // No outcome means the sender was dropped unanswered; the caller sees that as Cancelled.
        done(outcome ? std::move(*outcome) : PermissionAnswer(answer::Cancelled{}));
    });
}

void settle_by_id(Permissions& store, shell::EventEmitter& events, const PermissionAnswer& answer,
                  uint64_t id) {
    answer_all(take_out(store, [id](const PendingQuestion& q) { return q.id == id; }), events, answer);
}

void settle_requests(Permissions& store, shell::EventEmitter& events, const PermissionAnswer& answer,
                     uint32_t owner, std::optional<std::string_view> session) {
    answer_all(take_out(store,
                        [&](const PendingQuestion& q) {
                            return q.owner == owner && (!session || q.session == *session);
                        }),
               events, answer);
}

void forget_process(Permissions& store, shell::EventEmitter& events, uint32_t owner) {
    {
        // The owner is closed before its questions are settled; the other way round, a question
        // asked in between would stay listed.
        std::lock_guard lock(store.mutex());
        store.closed_owners().insert(owner);
    }
    settle_requests(store, events, answer::Cancelled{}, owner, std::nullopt);
}

std::optional<PermissionAnswer> send_outcome(AnswerSender sender, PermissionAnswer answer) {
    return sender.send(std::move(answer));
}

void notify_asked(shell::EventEmitter& events) {
    events.emit_to("main", ASKED_EVENT, nullptr);
}

int64_t elapsed_seconds(Clock::TimePoint created, Clock::TimePoint now) {
    // A question can be newer than `now` when the clock was read before it was asked; its age is
    // then 0. Other ages are cut to whole seconds, so 1799.9 gives 1799.
    if (now <= created)
        return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - created).count();
}

} // namespace vantle::host::permission
