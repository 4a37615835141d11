/*
 * Runs the application core in-process with its main-thread hook reduced to a direct call, so no
 * main loop is needed. Commands go in through dispatch with a numbered responder, and a recording
 * caller hands back the answer under that number. The tests cover the start-up queues, which are
 * emptied by reading, the state registered at construction, the event target that may be set late,
 * and the choice between a borrowed and an owned runtime. The last test uses a bare command driver
 * to show the answer when a queue is not registered.
 */
#include "app/core.hpp"
#include "base/runtime.hpp"
#include "launch/commands.hpp"
#include "launch/pending.hpp"
#include "support/command_driver.hpp"

#include <gtest/gtest.h>
#include <regex>

using shell::Json;
using namespace vantle;

namespace {

struct Core {
    test_support::NoEvents events;
    // `events` is declared above so that it exists before the core takes its address, and outlives
    // it.
    app::AppCore core{
        {.capabilities = {}, .events = &events, .run_on_main = [](std::function<void()> f) { f(); }}};
    std::shared_ptr<test_support::RecordingCaller> caller = std::make_shared<test_support::RecordingCaller>();
    uint64_t next = 1;

    // The JSON text of a synchronous command's answer: it is there when dispatch returns.
    std::string now(const std::string& name, shell::Json payload = Json::object()) {
        // Each call takes a fresh number, so wait_answer cannot pick up an earlier command's
        // reply.
        uint64_t id = next++;
        EXPECT_TRUE(core.dispatch({name, std::move(payload), {}, shell::Responder(caller, id)})) << name;
        auto reply = caller->wait_answer(id, std::chrono::milliseconds(0));
        EXPECT_TRUE(reply && reply->kind == shell::CommandReply::Kind::Json) << name;
        return reply ? reply->body : "";
    }
};

} // namespace

TEST(AppQueries, TakesEmptyTheirOwnQueueOnly) {
    Core c;
    auto& open = c.core.state().get<launch::PendingOpen>();
    auto& rooms = c.core.state().get<launch::PendingRooms>();
    auto& links = c.core.state().get<launch::PendingCloudLinks>();
    EXPECT_EQ(c.now("take_pending_open"), "[]");

    open.push({{"/a", std::nullopt, false}});
    // A push takes a batch, but a take returns one flat list in push order, and the repeated /a is
    // kept.
    open.push({{"b.fig", "1:2", true}, {"/a", std::nullopt, false}});
    rooms.push({{std::string(32, 'a'), std::nullopt, std::nullopt}});
    links.push({{launch::CloudLinkKind::Server, "", "https://s.example", std::nullopt, std::nullopt}});

    // The payload has no effect. A missing node is left out of the object, whereas missing room
    // and link fields are written as null.
    EXPECT_EQ(c.now("take_pending_open", Json::array({"ignored"})),
              R"([{"path":"/a","deepLink":false},{"path":"b.fig","node":"1:2","deepLink":true},)"
              R"({"path":"/a","deepLink":false}])");
    EXPECT_EQ(c.now("take_pending_open"), "[]");
    EXPECT_EQ(c.now("take_pending_rooms"),
              R"([{"room":")" + std::string(32, 'a') + R"(","server":null,"pass":null}])");
    EXPECT_EQ(c.now("take_pending_cloud_links"),
              R"([{"kind":"server","id":"","server":"https://s.example","secret":null,"version":null}])");
    EXPECT_EQ(c.now("take_pending_rooms"), "[]");
}

TEST(AppQueries, EngineVersionAndSharing) {
    Core c;
    std::string version = Json::parse(c.now("webview_version")).get<std::string>();
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
    // Read afresh on every call.
    ::setenv("DO_NOT_TRACK", "1", 1);
    EXPECT_EQ(c.now("sharing_disabled_by_env"), "true");
    ::setenv("DO_NOT_TRACK", "0", 1);
    ::unsetenv("KORVELAN_TELEMETRY");
    EXPECT_EQ(c.now("sharing_disabled_by_env"), "false");
    ::unsetenv("DO_NOT_TRACK");
}

TEST(AppCore, EveryManagedStateExistsBeforeTheFirstCommand) {
    Core c;
    auto& state = c.core.state();
    EXPECT_TRUE(state.try_get<commands::DesktopCapabilities>());
    EXPECT_TRUE(state.try_get<shell::FileScope>());
    // The same object by address: with a copy, the two could drift apart.
    EXPECT_EQ(&state.get<shell::FileScope>(), &c.core.file_scope());
    EXPECT_TRUE(state.try_get<launch::PendingOpen>());
    EXPECT_TRUE(state.try_get<launch::PendingRooms>());
    EXPECT_TRUE(state.try_get<launch::PendingCloudLinks>());
    EXPECT_TRUE(c.core.paths().data_dir.ends_with("/com.meadowfern.glassriver"));
}

TEST(AppCore, EventsReachTheTargetOnceItIsSet) {
    struct Recorder : shell::EventEmitter {
        std::vector<std::string> names;
        void emit(std::string_view name, const Json&) override { names.emplace_back(name); }
    } recorder;
    app::AppCore core{
        {.capabilities = {}, .events = nullptr, .run_on_main = [](std::function<void()> f) { f(); }}};
    // With no target set the event is dropped, not held back: `early` does not arrive after
    // set_event_target.
    core.services().events.emit("early", nullptr);
    core.set_event_target(&recorder);
    core.services().events.emit("later", nullptr);
    EXPECT_EQ(recorder.names, std::vector<std::string>{"later"});
}

TEST(AppCore, TasksRunOnTheRuntimeItIsGivenElseOnItsOwn) {
    test_support::NoEvents events;
    // Declared before the core that borrows it, so it is destroyed after it.
    base::runtime::Runtime given(1);
    app::AppCore borrowing{{.capabilities = {},
                            .events = &events,
                            .run_on_main = [](std::function<void()> f) { f(); },
                            .runtime = &given}};
    EXPECT_EQ(&borrowing.services().runtime, &given);
    app::AppCore owning{
        {.capabilities = {}, .events = &events, .run_on_main = [](std::function<void()> f) { f(); }}};
    EXPECT_NE(&owning.services().runtime, &given);
    // Shows that the core's own runtime really runs work and is not merely a different object.
    auto ran = owning.services().runtime.blocking([] { return 7; });
    EXPECT_EQ(ran.get(), 7);
}

TEST(AppQueries, AnUnregisteredQueueIsAnsweredNotCrashed) {
    test_support::CommandDriver driver;
    shell::ManagedState elsewhere; // the queues land here, not where the commands look
    // The commands go into the driver's dispatcher but their queues into `elsewhere`, so the
    // lookup at call time fails and comes back as a reply.
    launch::install(driver.dispatcher, elsewhere);
    auto reply = driver.call("take_pending_rooms", Json::object(), "main", std::chrono::milliseconds(0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body,
              Json("state not managed for field `pending` on command `take_pending_rooms`. You must "
                   "call `.manage()` before using this command")
                  .dump());
}
