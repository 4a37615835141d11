// The credential bodies through the real dispatcher, with an in-memory key-ring client put in
// place of the Secret Service: argument decoding, the event before the answer, no overlap, and
// a fault inside a task.

#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "credentials/access.hpp"
#include "credentials/commands.hpp"
#include "fake_key_ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace vantle;
using credentials_test::FakeKeyRing;
using credentials_test::FakeState;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Events and answers in the one order they happened.
class Log : public shell::EventEmitter, public shell::Caller {
  public:
    // Throws before anything is recorded, so an undelivered event leaves no line in the log.
    void emit(std::string_view name, const Json& payload) override {
        if (refuse_events)
            throw std::runtime_error("the web views are gone");
        push({{"event", name}, {"payload", payload}});
    }
    // Atomic because the test thread sets it while `emit` may run on a worker thread.
    std::atomic<bool> refuse_events = false;
    const std::string& label() const override { return m_label; }
    // The reply body has to be valid JSON, since it is parsed here. A successful call with id 3
    // and no result is logged as `{"id": 3, "ok": null}`.
    void answer(uint64_t id, shell::CommandReply reply) override {
        Json body = Json::parse(reply.body);
        push({{"id", id}, {reply.kind == shell::CommandReply::Kind::Error ? "error" : "ok", body}});
    }
    void channel_send(uint32_t, shell::ChannelMessage) override {}

    // Waits until `n` answers have come; false after the watchdog's 30 s.
    bool wait_answers(size_t n) {
        // The count runs from the start of the log, so `n` is a total and not a number of further
        // answers. The predicate also returns at once when the answers are already there.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_answers >= n; });
    }
    // Returns a copy made under the lock, so a test can walk through it while workers go on
    // appending.
    std::vector<Json> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  private:
    // The count and the line change under one lock, so a waiter that sees the count also finds the
    // line. The check for "id" has to come before the move, which empties `line`.
    void push(Json line) {
        std::lock_guard lock(m_mutex);
        if (line.contains("id"))
            ++m_answers;
        m_lines.push_back(std::move(line));
        m_changed.notify_all();
    }
    std::string m_label = "main";
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Json> m_lines;
    size_t m_answers = 0;
};

// Wires a real dispatcher to a log and a fake key ring. Tests steer the fake through `fake` and
// read what happened from `log`.
struct Bodies : ::testing::Test {
    Bodies() {
        // The client shares its state with the test, which can therefore still set hooks and
        // inspect entries after the client has been handed over.
        state.emplace<credentials::KeyRingAccess>(std::make_unique<FakeKeyRing>(fake));
        credentials::install(dispatcher, state);
    }

    // Sends a request without waiting for it. The id ties the later answer in the log to this
    // call.
    uint64_t call(const std::string& name, Json args) {
        uint64_t id = next_id++;
        shell::CommandRequest request{name, std::move(args), {}, shell::Responder(log, id)};
        // Shows only that the dispatcher accepted the name; success or failure of the command
        // arrives later through the log.
        EXPECT_TRUE(dispatcher.dispatch(std::move(request))) << name;
        return id;
    }
    // One call, answered: its lines (an event, then the answer, or the answer alone).
    std::vector<Json> run(const std::string& name, Json args = Json::object()) {
        // The start index must be taken before the call. It marks out this call's lines only if
        // earlier calls have been answered, so `run` must not follow an unanswered `call`.
        size_t before = log->lines().size();
        call(name, std::move(args));
        // `answered` counts calls made through `run` alone, so mixing in a bare `call` would end
        // the wait one answer too early.
        EXPECT_TRUE(log->wait_answers(++answered)) << name << " was not answered";
        auto lines = log->lines();
        return {lines.begin() + static_cast<long>(before), lines.end()};
    }

    std::shared_ptr<FakeState> fake = std::make_shared<FakeState>();
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // The services below take references to the state, the log and the paths, so these are
    // declared first and outlive them.
    shell::ManagedState state;
    shell::Paths paths;
    // The last argument runs a posted function at once on the calling thread, so the tests need no
    // main loop.
    commands::Services services{state, *log, paths, base::runtime::Runtime::global(),
                                [](std::function<void()> f) { f(); }};
    commands::Dispatcher dispatcher{services};
    uint64_t next_id = 1;
    size_t answered = 0;
};

// The payload is null: the event says that something changed but not which credential.
const Json EVENT = {{"event", "credential-access-changed"}, {"payload", nullptr}};

// Needs at least one line. It takes the last, since an event precedes its answer, and drops the id
// so that expected answers do not depend on call numbers.
Json answer_of(const std::vector<Json>& lines) {
    Json last = lines.back();
    last.erase("id");
    return last;
}

} // namespace

// A reference may be an object with named fields, where unknown keys are ignored, or an array of
// exactly three strings in field order. Nothing is stored, so a reference that decodes reads as
// null.
TEST_F(Bodies, ReferenceFormsAndArgumentErrors) {
    const std::string prefix = "invalid args `reference` for command `credential_read`: ";
    struct Case {
        Json reference;
        Json answer;
    } cases[] = {
        {{{"integrationId", "abc"}, {"profileId", "default"}, {"field", "token"}, {"extra", 1}},
         {{"ok", nullptr}}},
        {Json::array({"abc", "default", "token"}), {{"ok", nullptr}}},
        {Json::array({"abc", "default"}),
         {{"error", prefix + "invalid length 2, expected struct CredentialRef with 3 elements"}}},
        {Json::array({"abc", "default", "token", "x"}),
         {{"error", prefix + "invalid length 4, expected struct CredentialRef with 3 elements"}}},
        {{{"integrationId", "abc"}, {"profileId", 5}, {"field", "token"}},
         {{"error", prefix + "invalid type: integer `5`, expected a string"}}},
        {{{"integrationId", "abc"}, {"field", "token"}}, {{"error", prefix + "missing field `profileId`"}}},
        {"abc", {{"error", prefix + "invalid type: string \"abc\", expected struct CredentialRef"}}},
    };
    // The error texts are compared word for word, so a change in wording breaks callers that match
    // on them as well as this table.
    for (const auto& c : cases) {
        auto lines = run("credential_read", {{"reference", c.reference}});
        EXPECT_EQ(answer_of(lines), c.answer) << c.reference.dump();
        // A decode failure sends no event; a decoded read does.
        EXPECT_EQ(lines.size(), c.answer.contains("ok") ? 2u : 1u) << c.reference.dump();
    }
    // Leaving the argument out takes another path than a bad value: the text after the prefix
    // names the command and the missing key.
    auto missing = run("credential_status", Json::object());
    EXPECT_EQ(
        answer_of(missing),
        (Json{{"error", "invalid args `reference` for command `credential_status`: command credential_status "
                        "missing required key reference"}}));
}

TEST_F(Bodies, EventOnlyForWriteReadRemoveAndBeforeTheAnswer) {
    Json ref = Json::array({"abc", "default", "token"});
    // The rows run in order against one store and must not be rearranged: the read and the first
    // status need the write, and the second status needs the remove. The last two writes decode
    // but break the credential rules, one with an empty value and one with a part of 65 letters,
    // one over the limit. They still send the event.
    struct Case {
        std::string name;
        Json args;
        Json answer;
        bool event;
    } cases[] = {
        {"credential_write", {{"reference", ref}, {"value", "s3"}}, {{"ok", nullptr}}, true},
        {"credential_read", {{"reference", ref}}, {{"ok", "s3"}}, true},
        {"credential_status", {{"reference", ref}}, {{"ok", "configured"}}, false},
        {"credential_store_availability", Json::object(), {{"ok", "available"}}, false},
        {"credential_access_paused", Json::object(), {{"ok", false}}, false},
        {"credential_retry_access", Json::object(), {{"ok", nullptr}}, false},
        {"credential_remove", {{"reference", ref}}, {{"ok", nullptr}}, true},
        {"credential_status", {{"reference", ref}}, {{"ok", "missing"}}, false},
        {"credential_write",
         {{"reference", Json::array({"A", "b", "c"})}, {"value", ""}},
         {{"error", {{"code", "invalid-value"}, {"message", "Credential value is invalid"}}}},
         true},
        {"credential_write",
         {{"reference", Json::array({std::string(65, 'a'), "b", "c"})}, {"value", "v"}},
         {{"error", {{"code", "invalid-reference"}, {"message", "Credential reference is invalid"}}}},
         true},
    };
    for (const auto& c : cases) {
        auto lines = run(c.name, c.args);
        // Stops the test on a wrong count, so that `front()` is not read from an empty list.
        ASSERT_EQ(lines.size(), c.event ? 2u : 1u) << c.name;
        if (c.event) {
            EXPECT_EQ(lines.front(), EVENT) << c.name;
        }
        EXPECT_EQ(answer_of(lines), c.answer) << c.name;
    }
}

// An exception inside the task has to become an ordinary "failed" answer, because otherwise the
// caller would wait without end.
TEST_F(Bodies, FaultInsideATaskAnswersFailedWithoutEventAndPauses) {
    fake->on_call = [] { throw std::runtime_error("test hook"); };
    auto lines = run("credential_write", {{"reference", Json::array({"a", "b", "c"})}, {"value", "v"}});
    ASSERT_EQ(lines.size(), 1u) << "no event";
    EXPECT_EQ(answer_of(lines),
              (Json{{"error", {{"code", "failed"}, {"message", "The credential operation failed"}}}}));
    // `run` has waited for the answer, so the hook is no longer in use. With it gone, the next
    // refusal comes from the pause and not from a new fault.
    fake->on_call = nullptr;
    EXPECT_EQ(answer_of(run("credential_access_paused")), (Json{{"ok", true}}));
    auto refused = run("credential_read", {{"reference", Json::array({"a", "b", "c"})}});
    EXPECT_EQ(answer_of(refused),
              (Json{{"error",
                     {{"code", "failed"},
                      {"message", "Credential access is paused; retry explicitly from Settings"}}}}));
    EXPECT_EQ(refused.front(), EVENT) << "a paused refusal still sends the event";
    // An explicit retry is what lifts the pause.
    run("credential_retry_access");
    EXPECT_EQ(answer_of(run("credential_access_paused")), (Json{{"ok", false}}));
}

TEST_F(Bodies, SlowWritesNeverOverlapAndEachEventPrecedesItsAnswer) {
    // The pause inside each key-ring call leaves enough time for a second call to get in if
    // nothing kept them apart.
    fake->on_call = [] { std::this_thread::sleep_for(50ms); };
    constexpr size_t count = 6;
    // Uses `call` and not `run`, so that the six writes are queued together without waiting for
    // each other.
    for (size_t i = 0; i < count; ++i)
        call("credential_write",
             {{"reference", Json::array({"abc", "default", "f" + std::to_string(i)})}, {"value", "v"}});
    ASSERT_TRUE(log->wait_answers(count));
    EXPECT_EQ(fake->most_inside.load(), 1) << "two key-ring calls ran at once";
    // Every answer has an event of its own somewhere before it.
    size_t events = 0, answers = 0;
    // At each answer, the answers so far may not exceed the events so far. Event, event, answer,
    // answer passes with 1 <= 2 and 2 <= 2, while event, answer, answer fails with 2 <= 1.
    for (const Json& line : log->lines()) {
        if (line == EVENT) {
            ++events;
        } else {
            ++answers;
            EXPECT_LE(answers, events) << "an answer came before its event";
            EXPECT_EQ(line.at("ok"), nullptr);
        }
    }
    EXPECT_EQ(events, count);
}

TEST_F(Bodies, UndeliveredEventIsOneLineOnStandardErrorAndTheAnswerStillGoes) {
    log->refuse_events = true;
    // The capture spans the whole call. The event is tried before the answer goes out, so its
    // message has been written by the time `run` returns.
    testing::internal::CaptureStderr();
    auto lines =
        run("credential_write", {{"reference", Json::array({"abc", "default", "token"})}, {"value", "v"}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Could not notify credential access change: the web views are gone\n");
    // The refused event was never logged, which leaves the answer alone.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(answer_of(lines), (Json{{"ok", nullptr}}));
    // The credential was stored all the same, so a failed notice does not undo the write.
    EXPECT_EQ(fake->entries.at("v1:abc:default:token"), "v");
}
