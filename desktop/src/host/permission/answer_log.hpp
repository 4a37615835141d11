#pragma once
// The record of every answer given in the editor window: one compact JSON line per answer on
// standard error and in permission-answers.log in the application data folder, appended to for
// ever. Its lines hold tool titles (command lines) and file paths, so the file is made readable
// by its owner alone and never opened through a link.

#include "host/permission/question.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle::host::permission {

inline constexpr std::string_view ANSWER_LOG_NAME = "permission-answers.log";

// {"answer":..,"at":..,"from":"chat","id":..,"question":{..}}, every object's members sorted.
// `answer` is the chosen option or "refused"; `at_ms` the wall clock's milliseconds since the
// epoch.
std::string answer_log_entry(uint64_t id, const PermissionQuestion& question, std::string_view answer,
                             int64_t at_ms);

// Milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
int64_t wall_clock_ms();

// Writes "[permission] answered: LINE" to standard error, then appends LINE and a line feed to
// the log in `data_dir` (made with its parents when missing). A failure is one line on standard
// error; an empty `data_dir` (no data folder) writes nothing more.
void log_answer(std::string_view data_dir, const std::string& line);

} // namespace vantle::host::permission
