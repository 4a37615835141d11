/*
 * Lists the pending questions for two windows and passes their answers to the waiters. The list in
 * the shared Permissions store is read and changed under the store's mutex, but answers are sent
 * and "main" is told after it is released, because sending can run the waiter's continuation on
 * this thread. One path settles a question by id alone; the other checks id, token, age and option
 * before it answers.
 */
#include "host/permission/answers.hpp"

#include "host/permission/answer_log.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace vantle::host::permission {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Invalid UTF-8 is replaced instead of throwing, so one bad byte in a question does not cost the
// whole list.
std::string dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Whole milliseconds left of the question's lifetime, by the exact elapsed time; 0 once it is
// spent.
int64_t expires_in_ms(Clock::TimePoint created, Clock::TimePoint now) {
    // A question asked after `now` was read counts as brand new. With a lifetime of 1800 seconds,
    // an age of 1799.9 seconds leaves 100 ms.
    auto elapsed = now > created ? now - created : Clock::TimePoint::duration::zero();
    if (elapsed >= QUESTION_LIFETIME)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(QUESTION_LIFETIME - elapsed).count();
}

} // namespace

bool token_matches(std::string_view stored, std::string_view sent) {
    if (stored.empty() || stored.size() != sent.size())
        return false;
    return CRYPTO_memcmp(stored.data(), sent.data(), stored.size()) == 0;
}

std::string questions_text(Permissions& store) {
    OrderedJson list = OrderedJson::array();
    {
        std::lock_guard lock(store.mutex());
        for (const PendingQuestion& q : store.pending())
            list.push_back(question_json(q.id, q.question));
    }
    return dump(list);
}

void answer_question(Permissions& store, shell::EventEmitter& events, uint64_t id,
                     std::optional<std::string> option) {
    if (option)
        settle_by_id(store, events, answer::Chosen{std::move(*option)}, id);
    else
        settle_by_id(store, events, answer::Refused{}, id);
}

std::string pending_text(Permissions& store, shell::EventEmitter& events) {
    const Clock::TimePoint now = store.clock().now();
    std::vector<PendingQuestion> expired;
    {
        std::lock_guard lock(store.mutex());
        auto& pending = store.pending();
        // Stable, so the questions that stay keep their list order and the expired ones are
        // refused in theirs.
        auto keep = std::stable_partition(pending.begin(), pending.end(), [&](const PendingQuestion& q) {
            return elapsed_seconds(q.created, now) < QUESTION_LIFETIME.count();
        });
        std::move(keep, pending.end(), std::back_inserter(expired));
        pending.erase(keep, pending.end());
    }
    if (!expired.empty()) {
        for (PendingQuestion& q : expired)
            (void)send_outcome(std::move(q.answer), answer::Refused{});
        expired.clear();
        notify_asked(events);
    }
    OrderedJson list = OrderedJson::array();
    {
        // The list is read afresh, since questions may have come or gone while the lock was open.
        std::lock_guard lock(store.mutex());
        for (const PendingQuestion& q : store.pending()) {
            OrderedJson item = question_json(q.id, q.question);
            item["token"] = q.token;
            item["expiresInMs"] = expires_in_ms(q.created, now);
            list.push_back(std::move(item));
        }
    }
    return dump(list);
}

base::Result<void> reply_question(Permissions& store, shell::EventEmitter& events, std::string_view data_dir,
                                  uint64_t id, std::string_view token, std::optional<std::string> option) {
    const Clock::TimePoint now = store.clock().now();
    std::optional<PendingQuestion> taken;
    bool too_late = false;
    {
        std::lock_guard lock(store.mutex());
        auto& pending = store.pending();
        auto it = std::find_if(pending.begin(), pending.end(),
                               [id](const PendingQuestion& q) { return q.id == id; });
        if (it == pending.end())
            return base::fail(ReplyRefusal::NotWaiting, std::string(NOT_WAITING));
        if (!token_matches(it->token, token))
            return base::fail(ReplyRefusal::WrongToken, std::string(WRONG_TOKEN));
        // Ages count in whole seconds: 1799.9 is 1799 and can still be answered, 1800 is too late.
        // pending_text drops questions at the same border.
        too_late = elapsed_seconds(it->created, now) > LAST_ANSWERABLE_SECOND;
        // Within the time a wrong option leaves the question waiting; past it the time decides.
        if (option && !offers_option(it->question, *option) && !too_late)
            return base::fail(ReplyRefusal::NotAnOption, std::string(NOT_AN_OPTION));
        // Taken out under the same lock as the checks, so of two replies to one question the
        // second finds it gone and gets NotWaiting.
        taken.emplace(std::move(*it));
        pending.erase(it);
    }
    if (too_late) {
        (void)send_outcome(std::move(taken->answer), answer::Refused{});
        taken.reset();
        notify_asked(events);
        return base::fail(ReplyRefusal::TooLate, std::string(TOO_LATE));
    }
    // Copied before the option is moved into the answer, as the log needs it afterwards.
    std::string word = option ? *option : std::string("refused");
    if (option)
        (void)send_outcome(std::move(taken->answer), answer::Chosen{std::move(*option)});
    else
        (void)send_outcome(std::move(taken->answer), answer::Refused{});
    notify_asked(events);
    // Logged last, so the waiter does not wait for the file write. Only the `answer` member was
    // moved from; id and question are still whole.
    log_answer(data_dir, answer_log_entry(taken->id, taken->question, word, wall_clock_ms()));
    return {};
}

} // namespace vantle::host::permission
