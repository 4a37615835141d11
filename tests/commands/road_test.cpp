// The road's inputs beyond JSON arguments (header fields, the raw body, held objects, an area's
// own inputs), the answers it builds from what a body returns, and serial placement.

#include "base/runtime.hpp"
#include "base/serial_worker.hpp"
#include "commands/road.hpp"
#include "fixture.hpp"

#include <atomic>
#include <future>
#include <numeric>
#include <thread>

using namespace vantle::commands;
using namespace commands_test;

namespace {

// An error kind of this test's own, which special_answer tells apart from other failures.
enum class TestKind { Special };

// Each row gives the name, the arguments, the header fields, the kind and the window rule; the
// serial rows add the name of their worker. The body installed under a name has to take inputs
// that match its row. Both serial rows name `turns`, so they share one queue.
const CommandSpec ROAD_TABLE[] = {
    {"fails", {}, {}, Kind::Task, WindowRule::Any},
    {"fails_special", {}, {}, Kind::Task, WindowRule::Any},
    {"gives_bytes", {}, {}, Kind::Task, WindowRule::Any},
    {"gives_json", {}, {}, Kind::Now, WindowRule::Any},
    {"gives_nothing", {}, {}, Kind::Now, WindowRule::Any},
    {"gives_number", {}, {}, Kind::Now, WindowRule::Any},
    {"gives_text", {}, {}, Kind::Task, WindowRule::Any},
    {"held_main", {{{"rid", "u32", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"mapped_decode", {{{"v", "u32", false}}}, {}, Kind::Task, WindowRule::Any},
    {"pair", {{{"left", "string", false}, {"right", "string", false}}}, {}, Kind::Task, WindowRule::MainGit},
    {"raw", {}, {{{"x-name", "string"}, {"x-count", "u32"}, {"x-offset", "i64"}}}, Kind::Raw, WindowRule::Any},
    {"serial_a", {{{"n", "u32", false}}}, {}, Kind::Serial, WindowRule::Any, "turns"},
    {"serial_b", {{{"n", "u32", false}}}, {}, Kind::Serial, WindowRule::Any, "turns"},
    {"use_held", {{{"rid", "u32", false}}}, {}, Kind::Task, WindowRule::Any},
};

struct RoadFixture : Fixture {
    RoadFixture() : Fixture({}, ROAD_TABLE) {}
};

// A caller whose web view shows a page, so it can hold objects.
class PageCaller : public test_support::RecordingCaller {
  public:
    using RecordingCaller::RecordingCaller;
    // Gives the road a page whose resources it can search. The plain RecordingCaller is used below
    // as the caller without one.
    shell::PageState* page() override { return &state; }
    shell::PageState state;
};

struct Counter {
    int value = 0;
};
// A second type, stored under a valid id to show that a lookup for a Counter refuses it.
struct Other {};

// Two arguments read as one input; its check comes after the window rule.
struct Pair {
    std::string left;
    std::string right;
};

// Only the area's own kind becomes an object with a code. Other errors, decode failures among
// them, stay plain sentences, the form they have without a mapping.
Json special_answer(const base::Error& error) {
    if (error.kind == TestKind::Special)
        return Json{{"code", "special"}, {"message", error.message}};
    return Json(error.message);
}

} // namespace

template <> struct vantle::commands::Input<Pair> {
    // The number of argument keys this one input uses up. The `pair` row has two, so a body with a
    // single Pair covers it.
    static constexpr size_t arguments = 2;
    // Only decodes, as it runs before the window rule. The braces evaluate from left to right and
    // TRY returns at the first failure, so a missing `left` is reported before a missing `right`.
    static base::Result<Pair> take(Call&, const Args& args, std::span<const ArgSpec> keys) {
        return Pair{TRY(args.required<std::string>(keys[0].key)), TRY(args.required<std::string>(keys[1].key))};
    }
    // Runs after the window rule, so a window that is not allowed never learns the result of this
    // check.
    static base::Result<void> settle(Call&, Pair& pair) {
        if (pair.left == pair.right)
            return base::fail("the two sides are one");
        return {};
    }
};

// Covers each return form: nothing becomes null, plain values and results become JSON, Bytes go
// out as bytes, and a failure becomes its message unless the row's mapping shapes it.
TEST(Road, WhatABodyReturnsIsTheAnswer) {
    RoadFixture f;
    add(f.dispatcher, "gives_nothing", [](Call&) -> base::Result<void> { return {}; });
    add(f.dispatcher, "gives_json", [](Call&) { return Json{{"a", 1}}; });
    add(f.dispatcher, "gives_number", [](Call&) -> base::Result<uint64_t> { return 7; });
    add(f.dispatcher, "gives_text", [](Call&) { return JsonText{R"({"b":2,"a":1})"}; });
    add(f.dispatcher, "gives_bytes", [](Call&) -> base::Result<Bytes> { return Bytes{"raw"}; });
    add(f.dispatcher, "fails", [](Call&) -> base::Result<Json> { return base::fail("it broke"); });
    add(
        f.dispatcher, "fails_special",
        [](Call&) -> base::Result<void> { return base::fail(TestKind::Special, "it broke specially"); },
        {.error_answer = special_answer});
    // The body is never reached, since "x" does not decode as a number; the mapping is given to
    // show that it sees decode errors too.
    add(f.dispatcher, "mapped_decode", [](Call&, uint32_t) { return true; }, {.error_answer = special_answer});

    EXPECT_EQ(f.run("gives_nothing", Json::object()), ok(nullptr));
    EXPECT_EQ(f.run("gives_json", Json::object()), ok(Json{{"a", 1}}));
    EXPECT_EQ(f.run("gives_number", Json::object()), ok(7));
    EXPECT_EQ(f.run("gives_bytes", Json::object()), (Json{{"bytes", "raw"}}));
    EXPECT_EQ(f.run("fails", Json::object()), error("it broke"));
    EXPECT_EQ(f.run("fails_special", Json::object()),
              (Json{{"error", {{"code", "special"}, {"message", "it broke specially"}}}}));
    // A decode failure has no kind of the area: the mapping answers it as its sentence.
    EXPECT_EQ(f.run("mapped_decode", Json{{"v", "x"}}),
              error("invalid args `v` for command `mapped_decode`: invalid type: string \"x\", expected u32"));

    // JSON text goes out as written, member order and all.
    auto reply = f.wait(f.call("gives_text", Json::object()));
    ASSERT_TRUE(reply);
    // The raw body is compared because parsing it into Json would sort the members and hide a
    // changed order.
    EXPECT_EQ(reply->body, R"({"b":2,"a":1})");
}

TEST(Road, HeaderFieldsAndTheBodyAreInputs) {
    RoadFixture f;
    add(f.dispatcher, "raw",
        [](Call&, Header<std::string> name, Header<uint32_t> count, Header<int64_t> offset, Body body) {
            // Shows an empty input as "none", so a header that is absent and one that does not
            // parse look the same to the body: neither fails the call.
            auto shown = [](const auto& field) { return field ? Json(*field) : Json("none"); };
            return Json{{"name", shown(name)},
                        {"count", shown(count)},
                        {"offset", shown(offset)},
                        {"body", body ? Json(*body) : Json("none")}};
        });
    struct Case {
        std::map<std::string, std::string> headers;
        bool raw;
        Json answer;
    };
    // In the first case the u32 field accepts a plus sign, so "+12" gives 12. In the last,
    // 4294967296 is one more than a u32 can hold.
    const Case cases[] = {
        {{{"x-name", "a b"}, {"x-count", "+12"}, {"x-offset", "-5"}},
         true,
         {{"name", "a b"}, {"count", 12}, {"offset", -5}, {"body", "bytes"}}},
        {{}, true, {{"name", "none"}, {"count", "none"}, {"offset", "none"}, {"body", "bytes"}}},
        // Not visible text, past u32, a sign i64 fields do not take, and a JSON payload.
        {{{"x-name", "a\nb"}, {"x-count", "4294967296"}, {"x-offset", "+5"}},
         false,
         {{"name", "none"}, {"count", "none"}, {"offset", "none"}, {"body", "none"}}},
    };
    for (const auto& c : cases) {
        auto recording = f.caller("main");
        // The requests are built by hand because the fixture's call takes no header fields, so
        // they need ids of their own; the static counter gives each case a new one.
        static uint64_t id = 1000;
        ++id;
        shell::CommandRequest request{"raw", c.raw ? Payload(shell::RawBody{"bytes"}) : Payload(Json::object()),
                                      c.headers, shell::Responder(recording, id)};
        ASSERT_TRUE(f.dispatcher.dispatch(std::move(request)));
        auto reply = recording->wait_answer(id);
        ASSERT_TRUE(reply);
        EXPECT_EQ(Json::parse(reply->body), c.answer);
    }
}

// A held object is found by the id in `rid` among the resources of the calling page.
TEST(Road, HeldObjectsAreLookedUpAfterTheWindowRule) {
    RoadFixture f;
    // Changes the stored object itself, so two calls with one id answer 1 and then 2.
    add(f.dispatcher, "use_held", [](Call&, Held<Counter> counter) { return ++counter->value; });
    add(f.dispatcher, "held_main", [](Call&, Held<Counter> counter) { return counter->value; });
    auto page = std::make_shared<PageCaller>("main");
    uint32_t rid = page->state.resources.add(std::make_shared<Counter>());
    uint32_t other = page->state.resources.add(std::make_shared<Other>());
    // Returns the answer's raw text, which is why the expected sentences below are dumped to JSON
    // strings with their quotes. The static counter keeps the call ids apart.
    auto run = [&](std::shared_ptr<test_support::RecordingCaller> caller, const std::string& name, uint32_t id) {
        static uint64_t call = 2000;
        ++call;
        EXPECT_TRUE(f.dispatcher.dispatch({name, Json{{"rid", id}}, {}, shell::Responder(caller, call)}));
        auto reply = caller->wait_answer(call);
        return reply ? reply->body : std::string("none");
    };
    EXPECT_EQ(run(page, "use_held", rid), "1");
    EXPECT_EQ(run(page, "use_held", rid), "2");
    EXPECT_EQ(run(page, "use_held", 99), Json("resource id 99 is invalid").dump());
    EXPECT_EQ(run(page, "use_held", other),
              Json(fmt::format("resource id {} holds another kind of object", other)).dump());
    // The id is valid for the page above, but this caller has no page in which to look it up.
    EXPECT_EQ(run(std::make_shared<test_support::RecordingCaller>("main"), "use_held", rid),
              Json("This caller is no web view.").dump());
    // The window rule answers before the id is looked up.
    auto settings = std::make_shared<PageCaller>("settings");
    // The id 99 is unknown here too, so a lookup made first would have answered that the id is
    // invalid.
    auto refused = run(settings, "held_main", 99);
    EXPECT_EQ(refused, Json("Only the editor reaches git folders.").dump());
}

// The order is take, window rule, settle. From `settings` a missing key is reported as such, while
// two equal sides, which only settle refuses, give the window's refusal.
TEST(Road, AnAreaInputDecodesBeforeTheWindowRuleAndChecksAfterIt) {
    RoadFixture f;
    add(f.dispatcher, "pair", [](Call&, Pair pair) { return pair.left + "|" + pair.right; });
    EXPECT_EQ(f.run("pair", Json{{"left", "a"}, {"right", "b"}}), ok("a|b"));
    EXPECT_EQ(f.run("pair", Json{{"left", "a"}, {"right", "a"}}), error("the two sides are one"));
    EXPECT_EQ(f.run("pair", Json{{"left", "a"}}, "settings"),
              error("invalid args `right` for command `pair`: command pair missing required key right"));
    auto refused = f.run("pair", Json{{"left", "a"}, {"right", "a"}}, "settings");
    EXPECT_EQ(refused, error("Only the editor reaches git folders."));
}

TEST(Road, SerialRowsRunOneAtATimeInCallOrder) {
    RoadFixture f;
    base::runtime::SerialWorker worker(base::runtime::Runtime::global());
    // The worker has to be known by name before the serial rows are added, as adding such a row
    // without its worker panics.
    f.dispatcher.add_worker("turns", worker);
    std::mutex mutex;
    std::vector<uint32_t> order;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    // Captures by reference, so the copies installed under both names share the same counter, flag
    // and list.
    auto body = [&](Call&, uint32_t n) {
        // fetch_add returns the count before the addition; anything but zero means that another
        // body is still running.
        if (running.fetch_add(1) != 0)
            overlapped = true;
        // Keeps each body running for a moment, so that two bodies at once would be likely to
        // overlap and be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            std::lock_guard lock(mutex);
            order.push_back(n);
        }
        running.fetch_sub(1);
        return n;
    };
    add(f.dispatcher, "serial_a", body);
    add(f.dispatcher, "serial_b", body);
    std::vector<uint64_t> ids;
    // Even numbers go to `serial_a` and odd ones to `serial_b`, so the order must hold across both
    // names and not just within one.
    for (uint32_t n = 0; n < 20; ++n)
        ids.push_back(f.call(n % 2 ? "serial_b" : "serial_a", Json{{"n", n}}));
    // Waits for all answers before the flag and the list are read.
    for (uint32_t n = 0; n < 20; ++n)
        EXPECT_EQ(f.answer(ids[n]), ok(n));
    EXPECT_FALSE(overlapped);
    std::vector<uint32_t> expected(20);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(order, expected);
}

// Each misfit panics when the body is added, before any call is made, so a row and body that
// disagree are found at start-up.
TEST(Road, BodiesThatDoNotFitTheirRowStopStartUp) {
    RoadFixture f;
    // A serial row whose worker was never named.
    EXPECT_THROW(add(f.dispatcher, "serial_a", [](Call&, uint32_t) { return 1; }), base::PanicError);
    // Header inputs of other types than the row's, or fewer than the row's fields.
    EXPECT_THROW(add(f.dispatcher, "raw", [](Call&, Header<uint32_t>, Header<uint32_t>, Header<int64_t>) { return 1; }),
                 base::PanicError);
    // One header input for a row that lists three fields.
    EXPECT_THROW(add(f.dispatcher, "raw", [](Call&, Header<std::string>) { return 1; }), base::PanicError);
    // Two keys read as one argument.
    EXPECT_THROW(add(f.dispatcher, "pair", [](Call&, std::string) { return 1; }), base::PanicError);
}
