#include "network/page/script.hpp"

#include "base/json_text.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

namespace vantle::network::page {

namespace {

struct AnswerState {
    std::mutex mutex;
    std::condition_variable_any arrived;
    std::optional<std::string> text;
    bool closed = false;
};

// Held by every copy of the answer callback: the first answer is kept, and when the last copy
// goes without an answer the channel closes.
struct AnswerHook {
    std::shared_ptr<AnswerState> state;
    bool sent = false; // under state->mutex

    explicit AnswerHook(std::shared_ptr<AnswerState> s) : state(std::move(s)) {}
    AnswerHook(const AnswerHook&) = delete;
    AnswerHook& operator=(const AnswerHook&) = delete;
    ~AnswerHook() {
        std::lock_guard lock(state->mutex);
        if (!sent) {
            state->closed = true;
            state->arrived.notify_all();
        }
    }
};

// on_script_answer: the first call sends the text, later calls drop theirs.
void on_script_answer(AnswerHook& hook, std::string text) {
    std::lock_guard lock(hook.state->mutex);
    if (hook.sent)
        return;
    hook.sent = true;
    hook.state->text = std::move(text);
    hook.state->arrived.notify_all();
}

// The reader's place in the text: 1-based line and column of the byte at `offset`.
std::pair<size_t, size_t> line_and_column(std::string_view text, size_t offset) {
    size_t line = 1, column = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return {line, column};
}

base::Error unreadable(std::string_view text, std::string message, size_t offset) {
    auto [line, column] = line_and_column(text, offset);
    return render_error(PageRenderError::Unreadable,
                        message + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

// nlohmann's sentence without its code and its own place ("[json.exception.parse_error.101]
// parse error at line 1, column 4: ").
std::string reader_message(const std::string& what) {
    auto place = what.find("parse error");
    if (place == std::string::npos)
        return what;
    auto colon = what.find(": ", place);
    if (colon == std::string::npos)
        return what.substr(place);
    return what.substr(colon + 2);
}

} // namespace

bool cancel_wins(bool event_ready, bool cancel_ready) {
    if (!cancel_ready)
        return false;
    if (!event_ready)
        return true;
    thread_local std::minstd_rand draw{std::random_device{}()};
    return (draw() & 1) != 0;
}

base::Result<std::string> run_script_text(const Evaluate& evaluate, const std::string& script,
                                          std::chrono::steady_clock::duration wait, std::stop_token stop) {
    auto state = std::make_shared<AnswerState>();
    {
        auto hook = std::make_shared<AnswerHook>(state);
        auto handed =
            evaluate(script, [hook](std::string text) { on_script_answer(*hook, std::move(text)); });
        if (!handed)
            return std::unexpected(render_error(PageRenderError::Shell, handed.error().message));
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(state->mutex);
    bool ready = state->arrived.wait_until(lock, stop, until, [&] { return state->text || state->closed; });
    if (cancel_wins(ready, stop.stop_requested()))
        return std::unexpected(render_error(PageRenderError::Cancelled));
    if (!ready)
        return std::unexpected(render_error(PageRenderError::NoAnswer));
    if (!state->text)
        return std::unexpected(render_error(PageRenderError::Closed));
    if (state->text->size() > MAX_ANSWER_BYTES)
        return std::unexpected(render_error(PageRenderError::TooLarge));
    return std::move(*state->text);
}

base::Result<Json> read_answer(std::string_view text) {
    if (auto offset = base::json::too_deep_at(text, MAX_ANSWER_DEPTH))
        return std::unexpected(unreadable(text, "recursion limit exceeded", *offset));
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        // `byte` counts from 1 and names the byte the reader stopped at.
        return std::unexpected(unreadable(text, reader_message(e.what()), e.byte));
    }
}

base::Result<Json> run_script_with_deadline(const Evaluate& evaluate, const std::string& script,
                                            std::chrono::steady_clock::duration wait, std::stop_token stop) {
    auto text = TRY(run_script_text(evaluate, script, wait, std::move(stop)));
    return read_answer(text);
}

} // namespace vantle::network::page
