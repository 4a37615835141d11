#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "support/recording_caller.hpp"

#include <gtest/gtest.h>

using namespace vantle::commands;
using shell::CommandReply;
using shell::Json;

namespace {

struct NullEvents : shell::EventEmitter {
    void emit(std::string_view, const Json&) override {}
};

struct Fixture {
    shell::ManagedState state;
    NullEvents events;
    shell::Paths paths;
    Services services{state, events, paths, base::runtime::Runtime::global(),
                      [](std::function<void()> f) { f(); }};
    Dispatcher dispatcher{services};
    std::shared_ptr<test_support::RecordingCaller> caller = std::make_shared<test_support::RecordingCaller>();
    uint64_t next_id = 1;

    uint64_t call(const std::string& name, std::variant<Json, shell::RawBody> payload) {
        uint64_t id = next_id++;
        shell::CommandRequest request{name, std::move(payload), {}, shell::Responder(caller, id)};
        EXPECT_TRUE(dispatcher.dispatch(std::move(request)));
        return id;
    }
    std::string error_of(uint64_t id) {
        auto reply = caller->wait_answer(id);
        EXPECT_TRUE(reply && reply->kind == CommandReply::Kind::Error);
        return reply ? Json::parse(reply->body).get<std::string>() : "";
    }
};

} // namespace

TEST(Dispatch, DecodeFailuresCarryTheEditorsTexts) {
    Fixture f;
    f.dispatcher.add("git_status", Kind::Task, [](shell::CommandRequest& request, Services&) {
        Args args(request);
        auto dir = args.required<std::string>("dir");
        if (!dir)
            return answer_decode_error(request, dir.error());
        request.reply.json(*dir);
    });
    struct Case {
        std::variant<Json, shell::RawBody> payload;
        std::string error;
    } cases[] = {
        {Json::object(),
         "invalid args `dir` for command `git_status`: command git_status missing required key dir"},
        {Json{{"Dir", "/x"}},
         "invalid args `dir` for command `git_status`: command git_status missing required key dir"},
        {Json{{"dir", 5}},
         "invalid args `dir` for command `git_status`: invalid type: integer `5`, expected a string"},
        {Json{{"dir", nullptr}},
         "invalid args `dir` for command `git_status`: invalid type: null, expected a string"},
        {Json{{"dir", 1.5}}, "invalid args `dir` for command `git_status`: invalid type: floating point "
                             "`1.5`, expected a string"},
        {Json{{"dir", Json::array()}},
         "invalid args `dir` for command `git_status`: invalid type: sequence, expected a string"},
        {Json{{"dir", Json::object()}},
         "invalid args `dir` for command `git_status`: invalid type: map, expected a string"},
        {shell::RawBody{"abc"}, "invalid args `dir` for command `git_status`: command git_status expected a "
                                "value for key dir but the IPC call "
                                "used a bytes payload"},
    };
    for (auto& c : cases)
        EXPECT_EQ(f.error_of(f.call("git_status", c.payload)), c.error);
    auto ok = f.caller->wait_answer(f.call("git_status", Json{{"dir", "/x"}, {"extra", 1}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "\"/x\"");
}

TEST(Dispatch, UnknownNamesAreNotHandledAndThrowingBodiesStillAnswer) {
    Fixture f;
    f.dispatcher.add("git_log", Kind::Now,
                     [](shell::CommandRequest&, Services&) { throw std::runtime_error("boom"); });
    for (const char* name : {"Git_log", "git_log ", "git-log"}) {
        shell::CommandRequest request{name, Json::object(), {}, shell::Responder(f.caller, 99)};
        EXPECT_FALSE(f.dispatcher.dispatch(std::move(request))) << name;
    }
    auto id = f.call("git_log", Json::object());
    EXPECT_TRUE(f.error_of(id).ends_with("panicked with message \"boom\""));
    EXPECT_EQ(f.caller->answer_count(id), 1u);
}

TEST(Args, ChannelValues) {
    auto caller = std::make_shared<test_support::RecordingCaller>();
    auto channel = [&](Json value) {
        shell::CommandRequest request{"host_start", Json{{"events", value}}, {}, shell::Responder(caller, 1)};
        return Args(request).channel("events");
    };
    EXPECT_EQ(channel("__CHANNEL__:42")->id(), 42u);
    EXPECT_EQ(channel("__CHANNEL__:+5")->id(), 5u);
    EXPECT_EQ(channel("__CHANNEL__:4294967295")->id(), 4294967295u);
    EXPECT_EQ(channel("abc").error().text,
              "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format");
    EXPECT_EQ(
        channel("__CHANNEL__:4294967296").error().text,
        "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format");
    EXPECT_EQ(channel(7).error().text,
              "invalid args `events` for command `host_start`: invalid type: integer `7`, expected a string");
}

TEST(JsonReader, IntegerBounds) {
    EXPECT_EQ(read_json<uint16_t>(Json(65535)).value(), 65535);
    EXPECT_EQ(read_json<uint16_t>(Json(65536)).error(), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(read_json<uint32_t>(Json(-1)).error(), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_json<uint32_t>(Json(2.5)).error(), "invalid type: floating point `2.5`, expected u32");
    EXPECT_EQ(read_json<uint32_t>(Json("x")).error(), "invalid type: string \"x\", expected u32");
    EXPECT_EQ(read_json<bool>(Json(1)).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_json<uint64_t>(Json(1.0)).error(), "invalid type: floating point `1.0`, expected u64");
}
