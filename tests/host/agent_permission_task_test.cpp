// Permission requests handed to the user, in-process over a real question store and runtime: the
// waiting events on the program's channel, the result the agent gets for each answer, and a
// session cancelled or a program gone while the question waits.
#include "base/runtime.hpp"
#include "host/agent/permission_requests.hpp"
#include "host/host_processes.hpp"
#include "host/permission/permissions.hpp"
#include "support/no_events.hpp"
#include "support/recording_caller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace vantle;
using Json = nlohmann::json;
namespace permission = host::permission;

using test_support::NoEvents;

// The key the fixture registers its process under. Tests that simulate a program going away remove
// this same key.
const uint32_t program = 3;

// Offers one allowing and one rejecting option, so a refusal can be answered by selecting "no".
const char* params_text = R"({"sessionId":"s1","toolCall":{"toolCallId":"t1","title":"Edit a.txt"},
    "options":[{"optionId":"ok","kind":"allow_once"},{"optionId":"no","kind":"reject_once"}]})";

// Registers one agent process whose standard input and event channel both end in the test. The
// host, permissions and events members must stay declared above app, because members are built in
// declaration order and app is initialised from them.
struct PermissionTask : ::testing::Test {
    host::HostProcesses host;
    permission::Permissions permissions;
    NoEvents events;
    host::HostApp app{host, permissions, events, base::runtime::Runtime::global()};
    std::shared_ptr<test_support::RecordingCaller> caller = std::make_shared<test_support::RecordingCaller>();
    // Optional because the receiver exists only once SetUp has created the channel. Reading from
    // it shows what the host writes to the program.
    std::optional<base::runtime::mpsc::Receiver<host::InputRequest>> input;

    void SetUp() override {
        auto [writer, requests] = base::runtime::mpsc::channel<host::InputRequest>();
        input.emplace(std::move(requests));
        // The writer is moved into the entry, so removing the entry from the registry also drops
        // the sending end. The test for a program that goes away relies on this.
        host::HostedProcess entry{host::StdinWriter{std::move(writer), std::make_shared<host::InputSlot>()}};
        entry.kind = host::program_kind::Agent{
            host::agent_session_context(host::AgentKind::ClaudeCode, "/tmp", false, nullptr)};
        entry.events = shell::Channel(caller, 1);
        std::lock_guard lock(host.registry_lock);
        host::insert_process(host.processes, program, std::move(entry));
    }

    // Takes no lock, so callers must hold registry_lock while they use the reference. The lookup
    // throws once the process entry has been removed.
    host::AgentSessionContext& context() {
        return std::get<host::program_kind::Agent>(host.processes.at(program).kind).context;
    }

    // Asks with request id 7, recorded as outstanding first so a test can check that it is
    // cleared. The cancel count is the value the request was made under: if the context's count
    // for "s1" differs from it, the outcome is cancelled.
    void ask(const char* params, uint64_t cancel_count = 0) {
        Json value = Json::parse(params);
        {
            // Held for the insert alone and released at the end of the block, so the host call
            // below runs without it.
            std::lock_guard lock(host.registry_lock);
            context().asked_request_ids.insert(host::jsonrpc::RequestKey(7));
        }
        host::ask_permission_requests(app, program, "Claude Code",
                                      {host::PermissionAsk{"s1", 7, std::move(value), cancel_count}});
    }

    uint64_t only_question() {
        std::lock_guard lock(permissions.mutex());
        EXPECT_EQ(permissions.pending().size(), 1u);
        // The expectation above does not stop the function, so an empty list is handled here too.
        // Returning 0 avoids reading the front of an empty list.
        return permissions.pending().empty() ? 0 : permissions.pending().front().id;
    }

    // The next line the agent is sent (30 s watchdog); empty when none comes.
    std::string next_input() {
        auto next = input->recv_for(std::chrono::seconds(30));
        return next ? next->bytes : std::string();
    }

    std::vector<std::string> channel_events() {
        std::vector<std::string> bodies;
        for (auto& [channel, message] : caller->sends())
            bodies.push_back(message.body);
        return bodies;
    }

    // Index 0 is the event for the start of the wait and index 1 the one for its end. The title is
    // pasted in without JSON escaping, so it must not contain quotes or backslashes.
    std::vector<std::string> waiting_events(uint64_t id, const std::string& title) {
        return {R"({"type":"permission","id":)" + std::to_string(id) + R"(,"title":")" + title +
                    R"(","waiting":true})",
                R"({"type":"permission","id":)" + std::to_string(id) + R"(,"title":")" + title +
                    R"(","waiting":false})"};
    }
};

TEST_F(PermissionTask, AnswersFollowTheUser) {
    struct Case {
        const char* name;
        const char* params;
        permission::PermissionAnswer answer;
        std::string result;
    };
    // The title is a number and no rejecting option is offered: the event then shows an empty
    // title, and a refusal becomes "cancelled" because there is nothing to select.
    const char* no_reject =
        R"({"sessionId":"s1","toolCall":{"title":7},"options":[{"optionId":"ok","kind":"allow_once"}]})";
    const Case cases[] = {
        {"chosen", params_text, permission::answer::Chosen{"ok"},
         R"({"optionId":"ok","outcome":"selected"})"},
        {"chosen, not offered", params_text, permission::answer::Chosen{"zz"},
         R"({"optionId":"zz","outcome":"selected"})"},
        {"declined", params_text, permission::answer::Refused{}, R"({"optionId":"no","outcome":"selected"})"},
        {"declined without a reject option", no_reject, permission::answer::Refused{},
         R"({"outcome":"cancelled"})"},
        {"cancelled", params_text, permission::answer::Cancelled{}, R"({"outcome":"cancelled"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each row keeps events of earlier rows out of the exact comparisons.
        // It has to be put into the registered entry as well, which is done under the lock.
        caller = std::make_shared<test_support::RecordingCaller>();
        {
            std::lock_guard lock(host.registry_lock);
            host.processes.at(program).events = shell::Channel(caller, 1);
        }
        ask(c.params);
        uint64_t id = only_question();
        // This compares pointers, not text. It works because the row stores the very pointer
        // no_reject.
        std::string title = c.params == no_reject ? "" : "Edit a.txt";
        // Before the answer, just the first event may have been sent.
        EXPECT_EQ(channel_events(), std::vector<std::string>{waiting_events(id, title)[0]});
        permission::settle_by_id(permissions, events, c.answer, id);
        EXPECT_EQ(next_input(), R"({"jsonrpc":"2.0","id":7,"result":{"outcome":)" + c.result + "}}\n");
        // Waiting false is sent before the agent's line.
        EXPECT_EQ(channel_events(), waiting_events(id, title));
        std::lock_guard lock(host.registry_lock);
        // By the time the agent's line has arrived, the request must no longer count as
        // outstanding.
        EXPECT_TRUE(context().asked_request_ids.empty());
    }
}

TEST_F(PermissionTask, SessionCancelledBeforeTheQuestionWasAsked) {
    {
        std::lock_guard lock(host.registry_lock);
        // The count is now 1 while the request carries 0, so the session was cancelled in between
        // and the request is answered without asking the user.
        context().cancel_counts["s1"] = 1;
    }
    ask(params_text, 0);
    EXPECT_EQ(next_input(), R"({"jsonrpc":"2.0","id":7,"result":{"outcome":{"outcome":"cancelled"}}})"
                            "\n");
    // Checked after the line has arrived, when the request is finished, so an empty list means no
    // question was left behind.
    std::lock_guard lock(permissions.mutex());
    EXPECT_TRUE(permissions.pending().empty());
    auto sent = channel_events();
    ASSERT_EQ(sent.size(), 2u);
    // Both events are still sent although no question is pending. They are matched by fragment
    // because there is no pending question to take an id from.
    EXPECT_NE(sent[0].find(R"("waiting":true)"), std::string::npos);
    EXPECT_NE(sent[1].find(R"("waiting":false)"), std::string::npos);
}

TEST_F(PermissionTask, SessionCancelledWhileTheQuestionWaited) {
    ask(params_text, 0);
    uint64_t id = only_question();
    {
        std::lock_guard lock(host.registry_lock);
        // The count changes after the question was asked, so the user's "ok" below must be
        // overruled: the counts are compared again once the answer is in.
        context().cancel_counts["s1"] = 1;
    }
    permission::settle_by_id(permissions, events, permission::answer::Chosen{"ok"}, id);
    EXPECT_EQ(next_input(), R"({"jsonrpc":"2.0","id":7,"result":{"outcome":{"outcome":"cancelled"}}})"
                            "\n");
}

TEST_F(PermissionTask, ProgramGoneWhileTheQuestionWaited) {
    ask(params_text, 0);
    uint64_t id = only_question();
    {
        std::lock_guard lock(host.registry_lock);
        (void)host::take_process_entry(host.processes, program);
    }
    // Ends the pending question without an answer from the user. The entry is already gone by
    // then, so the finished request finds no program to write to.
    permission::forget_process(permissions, events, program);
    // Nothing is written: the writer is gone with the entry and no line was queued before.
    auto next = input->recv_for(std::chrono::seconds(30));
    EXPECT_FALSE(next);
    // No line to the agent marks the end of this request, so the second event is polled for
    // instead, up to 3000 times 10 ms, or 30 seconds.
    for (int i = 0; i < 3000 && channel_events().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(channel_events(), waiting_events(id, "Edit a.txt"));
}

TEST_F(PermissionTask, ProgramGoneBeforeTheQuestionWasAsked) {
    {
        std::lock_guard lock(host.registry_lock);
        (void)host::take_process_entry(host.processes, program);
    }
    permission::forget_process(permissions, events, program);
    // Called directly rather than through ask(), which would look up the removed entry to record
    // the id and throw.
    host::ask_permission_requests(app, program, "Claude Code",
                                  {host::PermissionAsk{"s1", 7, Json::parse(params_text), 0}});
    // With no process registered, neither an event nor a question may appear.
    EXPECT_TRUE(channel_events().empty());
    std::lock_guard lock(permissions.mutex());
    EXPECT_TRUE(permissions.pending().empty());
}

TEST(PermissionOutcome, Table) {
    using namespace host;
    std::optional<std::string> reject = "no";
    EXPECT_EQ(permission_outcome(permission::answer::Chosen{"ok"}, reject, false), "ok");
    // The last argument marks a cancelled session and overrides even a chosen option. An empty
    // result stands for the "cancelled" outcome, anything else is the option id to select.
    EXPECT_EQ(permission_outcome(permission::answer::Chosen{"ok"}, reject, true), std::nullopt);
    EXPECT_EQ(permission_outcome(permission::answer::Refused{}, reject, false), "no");
    EXPECT_EQ(permission_outcome(permission::answer::Refused{}, std::nullopt, false), std::nullopt);
    EXPECT_EQ(permission_outcome(permission::answer::Cancelled{}, reject, false), std::nullopt);
    EXPECT_EQ(permission_title(Json::parse(R"({"toolCall":{"title":"T"}})")), "T");
    EXPECT_EQ(permission_title(Json::parse(R"({"toolCall":{"title":1}})")), "");
    // The title is read from a named "toolCall" object only: the positional form gives an empty
    // title, as does a title that is not a string.
    EXPECT_EQ(permission_title(Json::parse(R"(["s",{"title":"T"}])")), "");
}

} // namespace
