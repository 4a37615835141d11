#pragma once
// The permission questions of the whole application. Whatever a hosted program wants that needs
// the user's consent waits here until exactly one thing settles it: a window answers it, it waits
// too long, or its program (or session) goes. The asker waits on the question's answer channel;
// the editor learns that the set of open questions changed from "permission:asked", sent to the
// window "main" alone.
//
// Locking: one lock guards the pending list and the closed owners; it is held only for list and
// set work and the token draw, never while an answer is handed over or an event is sent, and no
// other lock is taken under it. The id counter is atomic and outside it, so ids are unique and
// rise in the order asks took them; the list keeps the order in which asks took the lock.

#include "host/permission/answer_channel.hpp"
#include "host/permission/clock.hpp"
#include "host/permission/question.hpp"
#include "shell/channel/events.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace base::runtime {
class Runtime;
}

namespace vantle::host::permission {

// A question lives at most this long; the editor window's answers are taken up to one second less.
inline constexpr std::chrono::seconds QUESTION_LIFETIME{1800};
inline constexpr int64_t LAST_ANSWERABLE_SECOND = 1799;

inline constexpr std::string_view ASKED_EVENT = "permission:asked";

struct PendingQuestion {
    std::string session; // the agent session; empty for the sidecar's questions
    std::string token;   // 32 lowercase hex digits; empty when the random source failed
    PermissionQuestion question;
    uint64_t id;
    Clock::TimePoint created;
    AnswerSender answer;
    uint32_t owner; // the asking program's id
};

class Permissions {
  public:
    struct Options {
        // How long a waiter waits before it refuses its question itself.
        std::chrono::steady_clock::duration wait_limit = QUESTION_LIFETIME;
        // Draws a question's token; nothing when the random source fails. 16 random bytes as
        // 32 lowercase hex digits when unset.
        std::function<std::optional<std::string>()> draw_token;
    };

    Permissions() : Permissions(Options{}) {}
    explicit Permissions(Options options);
    Permissions(const Permissions&) = delete;
    Permissions& operator=(const Permissions&) = delete;

    Clock& clock() { return m_clock; }
    std::chrono::steady_clock::duration wait_limit() const { return m_options.wait_limit; }

    // The store's parts, for the operations below only.
    std::mutex& mutex() { return m_mutex; }
    std::vector<PendingQuestion>& pending() { return m_pending; }
    std::set<uint32_t>& closed_owners() { return m_closed_owners; }
    uint64_t take_id() { return m_next_id.fetch_add(1); }
    std::string draw_token() const;

  private:
    Options m_options;
    Clock m_clock;
    std::mutex m_mutex;
    std::vector<PendingQuestion> m_pending;
    std::set<uint32_t> m_closed_owners; // only grows
    std::atomic<uint64_t> m_next_id = 0;
};

struct Asked {
    uint64_t id;
    AnswerReceiver answer;
};

// Adds a question for program `owner` and its session, and tells "main". A question whose owner
// is closed already is never stored: its waiter gets Cancelled at once. Never fails.
Asked ask(Permissions& store, shell::EventEmitter& events, PermissionQuestion question, uint32_t owner,
          std::string session);

// Waits for the question's outcome without holding a thread. `done` runs once with the first of:
// the answer; Cancelled when the question went away unanswered; Refused once the store's wait
// limit has passed on the runtime's timer, after the question is refused in the store (which
// tells "main"). `done` runs on the thread that settles, or on the timer's worker: it must not
// block. The store and the emitter must outlive the wait.
void wait_answer(Permissions& store, shell::EventEmitter& events, base::runtime::Runtime& runtime,
                 uint64_t id, AnswerReceiver answer, std::function<void(PermissionAnswer)> done);

// Removes the question `id` if it is still pending and hands it the answer; tells "main" when it
// removed one.
void settle_by_id(Permissions& store, shell::EventEmitter& events, const PermissionAnswer& answer,
                  uint64_t id);

// Removes every question of program `owner` (of its `session` alone when given, compared byte for
// byte), hands each a copy of the answer in ask order, and tells "main" when any was removed.
void settle_requests(Permissions& store, shell::EventEmitter& events, const PermissionAnswer& answer,
                     uint32_t owner, std::optional<std::string_view> session);

// The program has ended or is stopped: its later questions are cancelled as they are asked, and
// the pending ones are cancelled now.
void forget_process(Permissions& store, shell::EventEmitter& events, uint32_t owner);

// Hands the answer to the question's waiter; the answer comes back when the waiter is gone.
std::optional<PermissionAnswer> send_outcome(AnswerSender sender, PermissionAnswer answer);

// "permission:asked" with a null payload, to the window "main" only.
void notify_asked(shell::EventEmitter& events);

// Whole seconds from `created` to `now`, rounded down; an instant ahead of `now` counts as 0.
int64_t elapsed_seconds(Clock::TimePoint created, Clock::TimePoint now);

} // namespace vantle::host::permission
