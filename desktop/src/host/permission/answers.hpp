#pragma once
// How the two windows see and answer the questions. The permission window lists them without
// their tokens and answers any of them by id; the editor window lists them with their tokens and
// remaining time, and answers only with the question's token and one of its own options, within
// 1799 seconds; each of its answers is logged.

#include "base/error.hpp"
#include "host/permission/permissions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::host::permission {

inline constexpr std::string_view NOT_WAITING = "The agent no longer waits for this answer.";
inline constexpr std::string_view WRONG_TOKEN = "This answer is not for that question.";
inline constexpr std::string_view TOO_LATE = "The question waited too long and was refused.";
inline constexpr std::string_view NOT_AN_OPTION = "That is not one of the question's answers.";

// Why the editor window's answer was refused, one kind per sentence above.
enum class ReplyRefusal { NotWaiting, WrongToken, TooLate, NotAnOption };

// The permission window's list: the JSON array text of every pending question, in list order,
// whatever its age.
std::string questions_text(Permissions& store);

// The permission window's answer: Chosen with the option, Refused without one. An id that is no
// longer pending is no error.
void answer_question(Permissions& store, shell::EventEmitter& events, uint64_t id,
                     std::optional<std::string> option);

// The editor window's list: questions 1800 seconds old or more are refused and removed first;
// the rest come with "token" and "expiresInMs" after the kind's members.
std::string pending_text(Permissions& store, shell::EventEmitter& events);

// The editor window's answer: the failure is one of the four refusals above, with its sentence. An accepted
// answer reaches the waiter, tells "main", and is logged into `data_dir` (empty: not kept in a file).
base::Result<void> reply_question(Permissions& store, shell::EventEmitter& events, std::string_view data_dir,
                                  uint64_t id, std::string_view token, std::optional<std::string> option);

// Constant-time comparison of a sent token with the stored one; an empty stored token matches
// nothing.
bool token_matches(std::string_view stored, std::string_view sent);

} // namespace vantle::host::permission
