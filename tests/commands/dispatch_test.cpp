#include "commands/args.hpp"
#include "fixture.hpp"

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <regex>

using namespace vantle::commands;
using namespace commands_test;

namespace {

// Answers the decoded value of one argument of type T under key "v"; optionals answer null
// for nothing.
template <class T> Body decode_one() {
    return [](shell::CommandRequest& request, Services&) {
        auto value = Args(request).required<T>("v");
        if (!value)
            return answer_decode_error(request, value.error());
        request.reply.json(Json(*value));
    };
}

template <class T> Body decode_optional() {
    return [](shell::CommandRequest& request, Services&) {
        auto value = Args(request).optional<T>("v");
        if (!value)
            return answer_decode_error(request, value.error());
        request.reply.json(*value ? Json(**value) : Json(nullptr));
    };
}

} // namespace

TEST(Decode, PayloadToAnswer) {
    Fixture f;
    f.dispatcher.add("want_string", Kind::Task, decode_one<std::string>());
    f.dispatcher.add("want_bool", Kind::Now, decode_one<bool>());
    f.dispatcher.add("want_u16", Kind::Now, decode_one<uint16_t>());
    f.dispatcher.add("want_u32", Kind::Task, decode_one<uint32_t>());
    f.dispatcher.add("want_u64", Kind::Now, decode_one<uint64_t>());
    f.dispatcher.add("want_f64", Kind::Now, decode_one<double>());
    f.dispatcher.add("want_list", Kind::Now, decode_one<std::vector<std::string>>());
    f.dispatcher.add("maybe_string", Kind::Task, decode_optional<std::string>());
    f.dispatcher.add("want_channel", Kind::Task, [](shell::CommandRequest& request, Services&) {
        auto channel = Args(request).channel("v");
        if (!channel)
            return answer_decode_error(request, channel.error());
        request.reply.json(channel->id());
    });

    auto args = [](Json v) { return Json{{"v", std::move(v)}}; };
    auto invalid = [](const char* command, const std::string& reason) {
        return error(fmt::format("invalid args `v` for command `{}`: {}", command, reason));
    };
    auto channel_refused = [](const std::string& value) {
        return error("invalid channel value `" + value +
                     "`, expected a string in the `__CHANNEL__:ID` format");
    };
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
        std::string shown =
            std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump() : "bytes";
        EXPECT_EQ(f.run(c.command, c.payload), c.answer) << c.command << " " << shown;
    }
}

TEST(Decode, FirstFailureAnswersAndTheBodyDoesNotRun) {
    Fixture f;
    std::atomic<int> ran = 0;
    f.dispatcher.add("two_args", Kind::Task, [&](shell::CommandRequest& request, Services&) {
        Args args(request);
        auto a = args.required<std::string>("a");
        if (!a)
            return answer_decode_error(request, a.error());
        auto b = args.required<uint32_t>("b");
        if (!b)
            return answer_decode_error(request, b.error());
        ++ran;
        request.reply.json(nullptr);
    });
    EXPECT_EQ(f.run("two_args", Json{{"a", 1}, {"b", "x"}}),
              error("invalid args `a` for command `two_args`: invalid type: integer `1`, expected a string"));
    EXPECT_EQ(f.run("two_args", Json{{"a", "x"}, {"b", "x"}}),
              error("invalid args `b` for command `two_args`: invalid type: string \"x\", expected u32"));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(f.run("two_args", Json{{"a", "x"}, {"b", 1}}), ok(nullptr));
    EXPECT_EQ(ran, 1);
}

TEST(Dispatch, NamesMatchExactly) {
    Fixture f;
    f.dispatcher.add("git_log", Kind::Task,
                     [](shell::CommandRequest& request, Services&) { request.reply.json(1); });
    for (const char* name : {"Git_log", "git_log ", "git-log", "git_lo", "git_logs", ""}) {
        shell::CommandRequest request{name, Json::object(), {}, shell::Responder(f.caller("main"), 99)};
        EXPECT_FALSE(f.dispatcher.dispatch(std::move(request))) << name;
    }
    EXPECT_EQ(f.caller("main")->answer_count(99), 0u); // not handled: nothing answered
    EXPECT_EQ(f.run("git_log", Json::object()), ok(1));
}

TEST(Dispatch, AddingANameTwiceIsAFault) {
    Fixture f;
    f.dispatcher.add("take_pending_open", Kind::Now, [](shell::CommandRequest&, Services&) {});
    EXPECT_THROW(f.dispatcher.add("take_pending_open", Kind::Now, [](shell::CommandRequest&, Services&) {}),
                 base::PanicError);
}

TEST(Dispatch, FailingBodiesStillAnswerOnce) {
    Fixture f;
    f.dispatcher.add("now_throws", Kind::Now,
                     [](shell::CommandRequest&, Services&) { throw std::runtime_error("boom"); });
    f.dispatcher.add("task_panics", Kind::Task,
                     [](shell::CommandRequest&, Services&) { base::panic("broken"); });
    f.dispatcher.add("task_throws_other", Kind::Task, [](shell::CommandRequest&, Services&) { throw 42; });
    f.dispatcher.add("answers_then_throws", Kind::Task, [](shell::CommandRequest& request, Services&) {
        request.reply.json("done");
        throw std::runtime_error("late");
    });
    std::vector<std::string> recorded;
    std::mutex recorded_mutex;
    base::set_panic_hook([&](const std::string& message, const std::string&) {
        std::lock_guard lock(recorded_mutex);
        recorded.push_back(message);
    });

    struct Case {
        const char* command;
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
    base::set_panic_hook(nullptr);
    EXPECT_EQ(f.caller("main")->answer_count(id), 1u);
    std::lock_guard lock(recorded_mutex);
    EXPECT_TRUE(std::find(recorded.begin(), recorded.end(), "boom") != recorded.end());
    EXPECT_TRUE(std::find(recorded.begin(), recorded.end(), "broken") != recorded.end());
}

TEST(Dispatch, TwoCallsOfOneTaskRunTogether) {
    Fixture f;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    // Each call waits until both are inside; run one after the other, the first would time out.
    f.dispatcher.add("meet", Kind::Task, [&](shell::CommandRequest& request, Services&) {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        bool met = changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= 2; });
        request.reply.json(met);
    });
    uint64_t a = f.call("meet", Json::object());
    uint64_t b = f.call("meet", Json::object());
    EXPECT_EQ(f.answer(a), ok(true));
    EXPECT_EQ(f.answer(b), ok(true));
}

TEST(Dispatch, TaskHandOverReturnsBeforeTheBodyRuns) {
    Fixture f;
    std::promise<void> release;
    auto released = release.get_future().share();
    f.dispatcher.add("held", Kind::Task, [released](shell::CommandRequest& request, Services&) {
        released.wait();
        request.reply.json(nullptr);
    });
    uint64_t id = f.call("held", Json::object());
    EXPECT_EQ(f.caller("main")->answer_count(id), 0u);
    release.set_value();
    EXPECT_EQ(f.answer(id), ok(nullptr));
}
