#pragma once
// The script runner under the settle loop and the snapshot: hand a script to the page view, wait
// for its first answer within a time limit, bound the answer's size and read it as JSON. The
// wait also ends when the render is cancelled, so a cancellation never waits on the page.

#include "base/error.hpp"
#include "network/page/rules.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantle::network::page {

using Json = nlohmann::json;

// The longest script answer that is read.
inline constexpr size_t MAX_ANSWER_BYTES = 33'554'432;

// Receives the script's completion value as JSON text, empty when the script failed or its value
// has no JSON form. Only the first call counts; releasing every copy uncalled closes the answer.
using AnswerCallback = std::function<void(std::string json)>;

// Hands a script and its answer callback to the shell, or gives the shell's text when the
// request cannot be handed over.
using Evaluate = std::function<base::Result<void>(const std::string& script, AnswerCallback on_answer)>;

// Waits for the answer text: NoAnswer when `wait` passes, Closed when the callback is released
// uncalled, TooLarge above MAX_ANSWER_BYTES, Shell when the script could not be handed over,
// Cancelled once `stop` is requested.
base::Result<std::string> run_script_text(const Evaluate& evaluate, const std::string& script,
                                          std::chrono::steady_clock::duration wait, std::stop_token stop);

// One JSON value with only white space around it; Unreadable with the reader's message and place.
base::Result<Json> read_answer(std::string_view text);

// run_script_text, then read_answer.
base::Result<Json> run_script_with_deadline(const Evaluate& evaluate, const std::string& script,
                                            std::chrono::steady_clock::duration wait, std::stop_token stop);

// Where a cancellation and the awaited event are both ready at one wake-up, either may win, as
// a race polled in a random order: true when the cancellation wins.
bool cancel_wins(bool event_ready, bool cancel_ready);

// The nesting depth a read answer may have; deeper values are refused rather than risking the
// stack when they are written out again.
inline constexpr int MAX_ANSWER_DEPTH = 128;

} // namespace vantle::network::page
