/*
 * Sends calls through a dispatcher built over a small table of test rows and compares the answers
 * that a recording caller collects. A call has its arguments decoded in order, then its window
 * rule checked, and only then its body run; the first step that fails supplies the error. Tests
 * add a body under a row's name, then either run a call and wait for its answer, or start it and
 * collect the answer later by id. The last tests make the caller refuse answers, to follow a
 * Responder from a failed delivery to its release.
 */
#include "commands/road.hpp"
#include "fixture.hpp"

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <regex>

using namespace vantle::commands;
using namespace commands_test;

namespace {

// The single-argument rows share the key `v`, which lets the decoding table build its payloads and
// expected errors with one helper each.
ArgSpec v(std::string_view type, bool optional = false) {
    return {"v", type, optional};
}

// Rows of our own, so that every decodable type is reached under a name of its own.
const CommandSpec TEST_TABLE[] = {
    {"answers_then_throws", {}, {}, Kind::Task, WindowRule::Any},
    {"big_answer", {}, {}, Kind::Task, WindowRule::Any},
    {"git_log", {}, {}, Kind::Task, WindowRule::Any},
    {"held", {}, {}, Kind::Task, WindowRule::Any},
    {"main_only", {{{"a", "string", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"maybe_string", {{v("string", true)}}, {}, Kind::Task, WindowRule::Any},
    {"meet", {}, {}, Kind::Task, WindowRule::Any},
    {"now_throws", {}, {}, Kind::Now, WindowRule::Any},
    {"silent", {}, {}, Kind::Task, WindowRule::Any},
    {"task_panics", {}, {}, Kind::Task, WindowRule::Any},
    {"task_throws_other", {}, {}, Kind::Task, WindowRule::Any},
    {"two_args", {{{"a", "string", false}, {"b", "u32", false}}}, {}, Kind::Task, WindowRule::Any},
    {"want_bool", {{v("boolean")}}, {}, Kind::Now, WindowRule::Any},
    {"want_channel", {{v("channel")}}, {}, Kind::Task, WindowRule::Any},
    {"want_f64", {{v("number")}}, {}, Kind::Now, WindowRule::Any},
    {"want_list", {{v("list of strings")}}, {}, Kind::Now, WindowRule::Any},
    {"want_string", {{v("string")}}, {}, Kind::Task, WindowRule::Any},
    {"want_u16", {{v("u16")}}, {}, Kind::Now, WindowRule::Any},
    {"want_u32", {{v("u32")}}, {}, Kind::Task, WindowRule::Any},
    {"want_u64", {{v("u64")}}, {}, Kind::Now, WindowRule::Any},
};

// A page that cannot take the first `refusals` answers (out of memory while they are handed
// over), then records as usual.
class RefusingCaller : public test_support::RecordingCaller {
  public:
    explicit RefusingCaller(int refusals) : m_refusals(refusals) {}
    void answer(uint64_t call_id, shell::CommandReply reply) override {
        // fetch_sub returns the count from before the call: with one refusal the first answer sees
        // 1 and throws, the second sees 0 and goes through. Later calls push the count below zero,
        // which still means accept.
        if (m_refusals.fetch_sub(1) > 0)
            throw std::bad_alloc();
        // Only accepted answers reach the recorder, so answer_count leaves the refused attempts
        // out.
        RecordingCaller::answer(call_id, std::move(reply));
    }

  private:
    // Atomic because the body of a Task row can answer from a thread other than the test's.
    std::atomic<int> m_refusals;
};

struct TableFixture : Fixture {
    TableFixture() : Fixture({}, TEST_TABLE) {}
};

// Answers the decoded value.
template <class T> auto echo() {
    // The type of the body's second parameter decides what the payload is decoded to, so T has to
    // fit the type named in the row the body is added under.
    return [](Call& call, T value) { call.reply().json(Json(value)); };
}

} // namespace

TEST(Decode, PayloadToAnswer) {
    TableFixture f;
    add(f.dispatcher, "want_string", echo<std::string>());
    add(f.dispatcher, "want_bool", echo<bool>());
    add(f.dispatcher, "want_u16", echo<uint16_t>());
    add(f.dispatcher, "want_u32", echo<uint32_t>());
    add(f.dispatcher, "want_u64", echo<uint64_t>());
    add(f.dispatcher, "want_f64", echo<double>());
    add(f.dispatcher, "want_list", echo<std::vector<std::string>>());
    // A missing key and an explicit null both arrive as nullopt and are answered as null; a value
    // of the wrong type is still an error, not nullopt.
    add(f.dispatcher, "maybe_string", [](Call& call, std::optional<std::string> value) {
        call.reply().json(value ? Json(*value) : Json(nullptr));
    });
    add(f.dispatcher, "want_channel",
        [](Call& call, shell::Channel channel) { call.reply().json(channel.id()); });

    auto args = [](Json v) { return Json{{"v", std::move(v)}}; };
    // Decoding errors carry the argument's and the command's name in front of the reason.
    auto invalid = [](const char* command, const std::string& reason) {
        return error(fmt::format("invalid args `v` for command `{}`: {}", command, reason));
    };
    // A string that is no channel reference gets this text without the `invalid args` prefix. A
    // value that is not a string at all, such as 7, fails earlier as an ordinary type error.
    auto channel_refused = [](const std::string& value) {
        return error("invalid channel value `" + value +
                     "`, expected a string in the `__CHANNEL__:ID` format");
    };
    // Integers out of range are an invalid value, other kinds of JSON an invalid type: for u16,
    // 65535 passes, 65536 is the first and 2.5 the second. A number written as 1.0 is no integer,
    // yet the integer 5 is accepted as f64. A payload that is an array counts as lacking the key,
    // and a raw body is refused even when the argument is optional. Channel ids span u32 and may
    // have a leading plus.
    struct Case {
        const char* command;
        Payload payload;
        Json answer;
    } cases[] = {
        {"want_string", Json::object(), invalid("want_string", "command want_string missing required key v")},
        {"want_string", Json::array({1, 2}),
         invalid("want_string", "command want_string missing required key v")},
        {"want_string", Json{{"V", "x"}},
         invalid("want_string", "command want_string missing required key v")},
        {"want_string", args(nullptr), invalid("want_string", "invalid type: null, expected a string")},
        {"want_string", args(5), invalid("want_string", "invalid type: integer `5`, expected a string")},
        {"want_string", args(1.5),
         invalid("want_string", "invalid type: floating point `1.5`, expected a string")},
        {"want_string", args(Json::array()),
         invalid("want_string", "invalid type: sequence, expected a string")},
        {"want_string", args(Json::object()), invalid("want_string", "invalid type: map, expected a string")},
        {"want_string", args(true),
         invalid("want_string", "invalid type: boolean `true`, expected a string")},
        {"want_string", args("x"), ok("x")},
        {"want_string", Json{{"v", "x"}, {"extra", 1}}, ok("x")},
        {"want_string", shell::RawBody{"abc"},
         invalid("want_string",
                 "command want_string expected a value for key v but the IPC call used a bytes payload")},
        {"want_bool", args("x"), invalid("want_bool", "invalid type: string \"x\", expected a boolean")},
        {"want_bool", args(1), invalid("want_bool", "invalid type: integer `1`, expected a boolean")},
        {"want_bool", args(false), ok(false)},
        {"want_u16", args(65535), ok(65535)},
        {"want_u16", args(65536), invalid("want_u16", "invalid value: integer `65536`, expected u16")},
        {"want_u16", args(-1), invalid("want_u16", "invalid value: integer `-1`, expected u16")},
        {"want_u16", args(2.5), invalid("want_u16", "invalid type: floating point `2.5`, expected u16")},
        {"want_u16", args("x"), invalid("want_u16", "invalid type: string \"x\", expected u16")},
        {"want_u32", args(4294967295u), ok(4294967295u)},
        {"want_u32", args(4294967296u),
         invalid("want_u32", "invalid value: integer `4294967296`, expected u32")},
        {"want_u32", args(-1), invalid("want_u32", "invalid value: integer `-1`, expected u32")},
        {"want_u32", args(nullptr), invalid("want_u32", "invalid type: null, expected u32")},
        {"want_u64", args(18446744073709551615u), ok(18446744073709551615u)},
        {"want_u64", args(-1), invalid("want_u64", "invalid value: integer `-1`, expected u64")},
        {"want_u64", args(1.0), invalid("want_u64", "invalid type: floating point `1.0`, expected u64")},
        {"want_f64", args(5), ok(5.0)},
        {"want_f64", args(2.5), ok(2.5)},
        {"want_f64", args("x"), invalid("want_f64", "invalid type: string \"x\", expected f64")},
        {"want_list", args(Json::array({"a", "b"})), ok(Json::array({"a", "b"}))},
        {"want_list", args("a"), invalid("want_list", "invalid type: string \"a\", expected a sequence")},
        {"want_list", args(Json::array({1})),
         invalid("want_list", "invalid type: integer `1`, expected a string")},
        {"maybe_string", Json::object(), ok(nullptr)},
        {"maybe_string", args(nullptr), ok(nullptr)},
        {"maybe_string", args("y"), ok("y")},
        {"maybe_string", args(5), invalid("maybe_string", "invalid type: integer `5`, expected a string")},
        {"maybe_string", shell::RawBody{""},
         invalid("maybe_string",
                 "command maybe_string expected a value for key v but the IPC call used a bytes payload")},
        {"want_channel", args("__CHANNEL__:42"), ok(42)},
        {"want_channel", args("__CHANNEL__:+5"), ok(5)},
        {"want_channel", args("__CHANNEL__:4294967295"), ok(4294967295u)},
        {"want_channel", args("abc"), channel_refused("abc")},
        {"want_channel", args("__CHANNEL__:4294967296"), channel_refused("__CHANNEL__:4294967296")},
        {"want_channel", args("__CHANNEL__:"), channel_refused("__CHANNEL__:")},
        {"want_channel", args("__CHANNEL__:-1"), channel_refused("__CHANNEL__:-1")},
        {"want_channel", args("__CHANNEL__:1a"), channel_refused("__CHANNEL__:1a")},
        {"want_channel", args(7), invalid("want_channel", "invalid type: integer `7`, expected a string")},
        {"want_channel", Json::object(),
         invalid("want_channel", "command want_channel missing required key v")},
    };
    for (auto& c : cases) {
        // Only a JSON payload can be dumped into the failure message; a raw body is shown as a
        // fixed word.
        std::string shown =
            std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump() : "bytes";
        EXPECT_EQ(f.run(c.command, c.payload), c.answer) << c.command << " " << shown;
    }
}

TEST(Decode, FirstFailureAnswersAndTheBodyDoesNotRun) {
    TableFixture f;
    // The body counts before it replies, so once the answer is in, the count already includes that
    // run.
    std::atomic<int> ran = 0;
    add(f.dispatcher, "two_args", [&](Call& call, std::string, uint32_t) {
        ++ran;
        call.reply().json(nullptr);
    });
    // Both arguments are wrong here, and the answer names only `a`: decoding follows the order of
    // the row and stops at the first failure.
    EXPECT_EQ(f.run("two_args", Json{{"a", 1}, {"b", "x"}}),
              error("invalid args `a` for command `two_args`: invalid type: integer `1`, expected a string"));
    EXPECT_EQ(f.run("two_args", Json{{"a", "x"}, {"b", "x"}}),
              error("invalid args `b` for command `two_args`: invalid type: string \"x\", expected u32"));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(f.run("two_args", Json{{"a", "x"}, {"b", 1}}), ok(nullptr));
    EXPECT_EQ(ran, 1);
}

TEST(Decode, WindowRuleComesAfterDecodingAndBeforeTheBody) {
    TableFixture f;
    std::atomic<int> ran = 0;
    add(f.dispatcher, "main_only", [&](Call& call, std::string) {
        ++ran;
        call.reply().json(nullptr);
    });
    // This call breaks both rules, a missing key and the wrong window. Getting the key's error
    // shows that decoding comes first.
    EXPECT_EQ(f.run("main_only", Json::object(), "permission"),
              error("invalid args `a` for command `main_only`: command main_only missing required key a"));
    EXPECT_EQ(f.run("main_only", Json{{"a", "x"}}, "permission"),
              error("Only the editor reaches git folders."));
    // Neither refused call may have entered the body; the call from the main window below is the
    // first that does.
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(f.run("main_only", Json{{"a", "x"}}, "main"), ok(nullptr));
}

TEST(Dispatch, ABodyThatNeverAnswersIsAnsweredWhenItsCallIsReleased) {
    TableFixture f;
    // The body returns without touching its reply, so the answer can only come from the Responder
    // when the call is let go.
    add(f.dispatcher, "silent", [](Call&) {});
    EXPECT_EQ(f.run("silent", Json::object()), error(shell::Responder::unanswered_text));
}

TEST(Dispatch, NamesMatchExactly) {
    TableFixture f;
    add(f.dispatcher, "git_log", [](Call& call) { call.reply().json(1); });
    for (const char* name : {"Git_log", "git_log ", "git-log", "git_lo", "git_logs", ""}) {
        // Dispatching directly, not through the fixture's run, gives access to the returned bool.
        // The names differ from `git_log` by case, a trailing space, a hyphen, a missing or an
        // added letter, or are empty, which rules out trimming and prefix matching.
        shell::CommandRequest request{name, Json::object(), {}, shell::Responder(f.caller("main"), 99)};
        EXPECT_FALSE(f.dispatcher.dispatch(std::move(request))) << name;
    }
    // Not handled: no body answered; the released requests said so themselves.
    auto reply = f.caller("main")->wait_answer(99);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Json(shell::Responder::unanswered_text).dump());
    EXPECT_EQ(f.run("git_log", Json::object()), ok(1));
}

// Whatever a body throws becomes its error answer. A std::exception and a panic contribute their
// message, while a thrown int has none to give, so that text ends after `panicked`. If the body
// has answered already, that answer stands and the exception adds no second one.
TEST(Dispatch, FailingBodiesStillAnswerOnce) {
    TableFixture f;
    add(f.dispatcher, "now_throws", [](Call&) { throw std::runtime_error("boom"); });
    add(f.dispatcher, "task_panics", [](Call&) { base::panic("broken"); });
    add(f.dispatcher, "task_throws_other", [](Call&) { throw 42; });
    add(f.dispatcher, "answers_then_throws", [](Call& call) {
        call.reply().json("done");
        throw std::runtime_error("late");
    });
    std::vector<std::string> recorded;
    std::mutex recorded_mutex;
    base::set_panic_hook([&](const std::string& message, const std::string&) {
        // Task bodies fail on other threads, so the hook may run there while the test goes on.
        std::lock_guard lock(recorded_mutex);
        recorded.push_back(message);
    });

    struct Case {
        const char* command;
        // A pattern instead of fixed text, because the task number in the message is not known
        // beforehand.
        std::string pattern;
    } cases[] = {
        {"now_throws", R"(task [0-9]+ panicked with message "boom")"},
        {"task_panics", R"(task [0-9]+ panicked with message "broken")"},
        {"task_throws_other", R"(task [0-9]+ panicked)"},
    };
    for (auto& c : cases) {
        uint64_t id = f.call(c.command, Json::object());
        Json answer = f.answer(id);
        ASSERT_TRUE(answer.contains("error")) << answer;
        EXPECT_TRUE(std::regex_match(answer["error"].get<std::string>(), std::regex(c.pattern))) << answer;
        EXPECT_EQ(f.caller("main")->answer_count(id), 1u);
    }
    uint64_t id = f.call("answers_then_throws", Json::object());
    EXPECT_EQ(f.answer(id), ok("done"));
    // The hook refers to local variables of this test, so it is taken out before they go away.
    base::set_panic_hook(nullptr);
    EXPECT_EQ(f.caller("main")->answer_count(id), 1u);
    std::lock_guard lock(recorded_mutex);
    // Only presence is checked; the order of the messages and further entries do not matter.
    EXPECT_TRUE(std::find(recorded.begin(), recorded.end(), "boom") != recorded.end());
    EXPECT_TRUE(std::find(recorded.begin(), recorded.end(), "broken") != recorded.end());
}

TEST(Dispatch, TwoCallsOfOneTaskRunTogether) {
    TableFixture f;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    // Each call waits until both are inside; run one after the other, the first would time out.
    add(f.dispatcher, "meet", [&](Call& call) {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        // Waiting releases the mutex, which lets the second call enter and raise the count to 2.
        // The predicate is also tested before sleeping, so the second call, which finds the count
        // at 2, does not wait. On a timeout the answer is false and the test fails instead of
        // hanging.
        bool met = changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= 2; });
        call.reply().json(met);
    });
    // Both calls are started before either answer is awaited; waiting for the first in between
    // would keep the second from ever joining it.
    uint64_t a = f.call("meet", Json::object());
    uint64_t b = f.call("meet", Json::object());
    EXPECT_EQ(f.answer(a), ok(true));
    EXPECT_EQ(f.answer(b), ok(true));
}

TEST(Dispatch, TaskHandOverReturnsBeforeTheBodyRuns) {
    TableFixture f;
    std::promise<void> release;
    // A shared future can be copied into the body and waited on there through a const copy, which
    // a plain future does not allow.
    auto released = release.get_future().share();
    add(f.dispatcher, "held", [released](Call& call) {
        released.wait();
        call.reply().json(nullptr);
    });
    uint64_t id = f.call("held", Json::object());
    // Zero is certain here, not a matter of timing: the body cannot reply until the promise is set
    // below. Were the body run inside the call, the line above would never return.
    EXPECT_EQ(f.caller("main")->answer_count(id), 0u);
    release.set_value();
    EXPECT_EQ(f.answer(id), ok(nullptr));
}

TEST(Dispatch, AnAnswerWhoseDeliveryFailsBecomesAnError) {
    TableFixture f;
    add(f.dispatcher, "big_answer", [](Call& call) { call.reply().bytes(std::string(64, 'x')); });
    // One refusal hits the bytes themselves; the error that replaces them is the second attempt
    // and gets through.
    auto caller = std::make_shared<RefusingCaller>(1);
    // True says that the name was found and the call taken on, not that its answer was delivered.
    EXPECT_TRUE(f.dispatcher.dispatch({"big_answer", Json::object(), {}, shell::Responder(caller, 7)}));
    auto reply = caller->wait_answer(7);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, CommandReply::Kind::Error);
    EXPECT_EQ(reply->body, Json("The answer could not be delivered: std::bad_alloc").dump());
    EXPECT_EQ(caller->answer_count(7), 1u);
}

TEST(Dispatch, ACallWhoseErrorCannotBeDeliveredEitherIsAnsweredAtItsRelease) {
    // Two refusals use up both the data and the error sent in its place. The third attempt, made
    // when the Responder is destroyed, is the first to be recorded.
    auto caller = std::make_shared<RefusingCaller>(2);
    {
        // Built without a dispatcher, so the inner scope alone decides when the Responder is
        // released.
        shell::Responder reply(caller, 3);
        reply.bytes("data");
        // A failed delivery must not mark the call as answered, or the destructor would stay quiet
        // and the page would wait forever.
        EXPECT_FALSE(reply.answered());
        EXPECT_EQ(caller->answer_count(3), 0u);
    }
    auto reply = caller->wait_answer(3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Json(shell::Responder::unanswered_text).dump());
    EXPECT_EQ(caller->answer_count(3), 1u);
}
