// The registry's operations on real child processes: stopping all programs, killing one whose
// input slot is free, busy or empty, the sidecar slot, ids after the counter wraps, and tokens.
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "host/client_token.hpp"
#include "host/host_processes.hpp"
#include "host/permission/permissions.hpp"
#include "support/no_events.hpp"
#include "support/recording_caller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace vantle;
namespace process = base::process;

using test_support::NoEvents;

// An input whose writer thread never runs, for entries that need no program.
host::StdinWriter idle_input() {
    // The receiving end is dropped when this returns, so nothing takes requests from the writer.
    // The slot is a fresh one with no program behind it.
    auto [writer, requests] = base::runtime::mpsc::channel<host::InputRequest>();
    return host::StdinWriter{std::move(writer), std::make_shared<host::InputSlot>()};
}

// The entry and the events are kept apart because a test moves the entry into the registry and
// still has to watch the program's end.
struct Started {
    host::HostedProcess entry;
    base::runtime::mpsc::Receiver<process::ProcessEvent> events;
};

// A program that never reads its input, registered as the launcher would.
Started start_sleep() {
    process::SpawnOptions options;
    options.program = "/bin/sleep";
    options.argv = {"sleep", "600"};
    auto piped = process::spawn_piped(std::move(options));
    // Failures throw because this function returns a value, and the ASSERT macros work only in
    // functions that return void.
    if (!piped)
        throw std::runtime_error(piped.error().message);
    // The pipe moves into the writer, while the child handle is copied, as the entry needs it
    // again below.
    auto writer = host::spawn_stdin_writer({piped->child, std::move(piped->stdin_pipe)});
    if (!writer)
        throw std::runtime_error(writer.error().message);
    Started started{host::HostedProcess{std::move(*writer)}, std::move(piped->events)};
    started.entry.pid = static_cast<uint32_t>(piped->child.pid());
    started.entry.child = piped->child;
    return started;
}

// The signal that ended the program (60 s watchdog).
std::optional<int> end_signal(base::runtime::mpsc::Receiver<process::ProcessEvent>& events) {
    // Waits in steps of one second and passes over other events, such as output. An empty result
    // means either that the time ran out or that the program ended without a signal, so comparing
    // with SIGKILL fails in both cases.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        auto next = events.recv_for(std::chrono::seconds(1));
        if (!next)
            continue;
        if (auto* end = std::get_if<process::event::Terminated>(&*next))
            return end->signal;
    }
    return std::nullopt;
}

// The app is built from the three members above it, and members are initialised in the order of
// their declaration, so it has to stay last.
struct Fixture : ::testing::Test {
    host::HostProcesses host;
    host::permission::Permissions permissions;
    NoEvents events;
    host::HostApp app{host, permissions, events, base::runtime::Runtime::global()};

    // Takes the registry lock itself, so a test that already holds the lock must not call it.
    void add(uint32_t id, host::HostedProcess entry) {
        std::lock_guard lock(host.registry_lock);
        host::insert_process(host.processes, id, std::move(entry));
    }
};

using StopAll = Fixture;

// The generation is an unsigned 32-bit count: from 4294967295 the next stop brings it to 0. It
// rises with either choice about the sidecar.
TEST_F(StopAll, RaisesTheGenerationEvenWithNothingRunningAndWraps) {
    host::stop_all_processes(app, host::KeepMcp::yes);
    EXPECT_EQ(host.reload_generation.load(), 1u);
    host.reload_generation = UINT32_MAX;
    host::stop_all_processes(app, host::KeepMcp::no);
    EXPECT_EQ(host.reload_generation.load(), 0u);
}

// The sidecar survives just when the caller asks to keep it and the slot names it; either
// condition alone is not enough. The agent is killed in all three cases, and its waiting question
// is cancelled first.
TEST_F(StopAll, KeepsOnlyAFilledSidecarSlotsProgram) {
    struct Case {
        bool keep;
        bool slot_filled;
        bool sidecar_survives;
    };
    for (Case c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << " slot " << c.slot_filled);
        Started agent = start_sleep();
        Started sidecar = start_sleep();
        agent.entry.kind = host::program_kind::Agent{};
        // Copied before the entry moves into the registry, so the callback below can still look at
        // the agent's input.
        auto agent_slot = agent.entry.input.slot;
        sidecar.entry.kind = host::program_kind::McpServer{};
        add(0, std::move(agent.entry));
        add(1, std::move(sidecar.entry));
        // The 1 is the id under which the sidecar was added, which ties the slot to that program.
        if (c.slot_filled)
            host.mcp_server = host::McpServerSlot{"a", "c", "p", {}, 1, 4000};

        // A question of the agent waits; it is cancelled as its program goes.
        auto asked = host::permission::ask(
            permissions, events, host::permission::question::Mode{"Claude Code", "default"}, 0, "s");

        std::promise<std::optional<host::permission::PermissionAnswer>> settled;
        // The question is answered while the program still has its input: before the kill.
        bool input_held_at_answer = false;
        // The callback locks the input slot, so the cancelling has to happen while that lock is
        // free. It notes whether the input was still there: a kill empties the slot, so a question
        // answered after the kill would find nothing.
        std::move(asked.answer).then([&, slot = agent_slot](auto answer) {
            std::lock_guard lock(slot->mutex);
            input_held_at_answer = slot->input.has_value();
            settled.set_value(std::move(answer));
        });

        host::stop_all_processes(app, c.keep ? host::KeepMcp::yes : host::KeepMcp::no);
        EXPECT_EQ(end_signal(agent.events), SIGKILL);
        auto future = settled.get_future();
        // A wait of zero seconds: the answer must already be there, with no further step needed to
        // deliver it.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        auto answer = future.get();
        EXPECT_TRUE(input_held_at_answer);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(std::holds_alternative<host::permission::answer::Cancelled>(*answer));
        {
            std::lock_guard lock(host.registry_lock);
            EXPECT_EQ(host.processes.contains(1), c.sidecar_survives);
            EXPECT_FALSE(host.processes.contains(0));
        }
        if (c.sidecar_survives) {
            // No event at all may have come from the surviving sidecar. The second stop then ends
            // it, as otherwise the wait below would run to its time limit.
            EXPECT_FALSE(sidecar.events.try_recv().has_value());
            host::stop_all_processes(app, host::KeepMcp::no);
        }
        EXPECT_EQ(end_signal(sidecar.events), SIGKILL);
        // The fixture is shared by all three cases, so a filled slot must not reach the next one.
        host.mcp_server.reset();
    }
}

// Besides ending the program, a kill takes the input out of the slot. That emptiness is what later
// tells a second kill that there is nothing left to signal.
TEST(KillProcess, KillsWhenTheSlotIsFree) {
    Started started = start_sleep();
    host::kill_process(started.entry);
    EXPECT_EQ(end_signal(started.events), SIGKILL);
    EXPECT_FALSE(started.entry.input.slot->input.has_value());
}

// A kill must not wait for the slot's lock: the writer holding it is stuck until the program dies,
// so waiting would block both. The line is 4 << 20, or 4194304, characters and a line feed.
TEST(KillProcess, KillsAtOnceWhileTheWriterIsBlocked) {
    Started started = start_sleep();
    // More than a pipe holds: the writer blocks inside the slot's lock, since sleep never reads.
    auto outcome = host::write_line_to_program(started.entry.input.writer, std::string(4 << 20, 'x') + "\n",
                                               host::StopOnFailure::No);
    // Repeats until the lock cannot be taken, the sign that the writer is inside its write. Each
    // successful attempt gives the lock back before sleeping, so the writer has a chance to take
    // it.
    for (;;) {
        std::unique_lock lock(started.entry.input.slot->mutex, std::try_to_lock);
        if (!lock.owns_lock())
            break;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host::kill_process(started.entry);
    EXPECT_EQ(end_signal(started.events), SIGKILL);
    // The blocked write must end as a failure once the reader is gone, and not as a line
    // delivered.
    EXPECT_FALSE(outcome.recv().value_or(host::WriteOutcome{}).has_value());
}

TEST(KillProcess, AnEmptySlotNeverSignalsTheRecordedPid) {
    // The program has gone and was reaped; an unrelated process now holds its number.
    Started gone = start_sleep();
    // The first kill empties the slot, and waiting for the end makes sure that the program has
    // gone before its number is replaced.
    host::kill_process(gone.entry);
    ASSERT_EQ(end_signal(gone.events), SIGKILL);

    process::SpawnOptions options;
    options.program = "/bin/sleep";
    options.argv = {"sleep", "600"};
    auto unrelated = process::spawn(options);
    ASSERT_TRUE(unrelated.has_value());
    // Puts a live process's number into the old entry, which imitates the system giving the number
    // out again.
    gone.entry.pid = static_cast<uint32_t>(unrelated->pid());

    host::kill_process(gone.entry);
    auto status = unrelated->try_wait();
    // The outer value says that the query worked; the inner one is present only if the process has
    // ended.
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->has_value()) << "the unrelated process was killed";
}

using Registry = Fixture;

// A late clean-up for an older sidecar must not clear the slot of its successor. With the slot at
// id 4, clearing 5 keeps both slot and port, and clearing 4 empties the slot and sets the port to
// 0.
TEST_F(Registry, ClearingTheSlotWithAnotherIdChangesNothing) {
    host.mcp_server = host::McpServerSlot{"a", "c", "p", {}, 4, 4000};
    host.mcp_port->store(4000);
    host::clear_mcp_server_slot(host, 5);
    ASSERT_TRUE(host.mcp_server.has_value());
    EXPECT_EQ(host.mcp_port->load(), 4000);
    host::clear_mcp_server_slot(host, 4);
    EXPECT_FALSE(host.mcp_server.has_value());
    EXPECT_EQ(host.mcp_port->load(), 0);
}

// After the largest id the counter wraps to 0, which is still registered, so the next id is 1. The
// entry is placed directly, because add() would take the lock that this test already holds.
TEST_F(Registry, IdsStillRegisteredArePassedOverAfterTheWrap) {
    std::lock_guard lock(host.registry_lock);
    EXPECT_EQ(host::take_next_id(host), 0u);
    host.processes.emplace(0, host::HostedProcess{idle_input()});
    host.next_id = UINT32_MAX;
    EXPECT_EQ(host::take_next_id(host), UINT32_MAX);
    EXPECT_EQ(host::take_next_id(host), 1u);
}

// A session is current when its program is a registered agent and its cancel count equals the
// given one. A session never cancelled counts as 0, so "other" matches 0. The harness and the
// unregistered id 9 fail even with 0.
TEST_F(Registry, SessionStillCurrentOnlyForAgentsWithTheSameCount) {
    host::HostedProcess agent{idle_input()};
    agent.kind = host::program_kind::Agent{
        host::agent_session_context(host::AgentKind::Codex, "/w", false, host.mcp_port)};
    std::get<host::program_kind::Agent>(agent.kind).context.cancel_counts["s"] = 2;
    add(0, std::move(agent));
    host::HostedProcess harness{idle_input()};
    harness.kind = host::program_kind::Harness{};
    add(1, std::move(harness));
    EXPECT_TRUE(host::session_still_current(host, 0, "s", 2));
    EXPECT_FALSE(host::session_still_current(host, 0, "s", 1));
    EXPECT_TRUE(host::session_still_current(host, 0, "other", 0));
    EXPECT_FALSE(host::session_still_current(host, 1, "s", 0));
    EXPECT_FALSE(host::session_still_current(host, 9, "s", 0));
}

// The null port cell is enough here, since a name depends on the kind alone. The sidecar and plain
// programs have no display name.
TEST(DisplayName, NamesAgentsAndTheHarness) {
    auto agent = [](host::AgentKind kind) {
        return host::HostedKind{
            host::program_kind::Agent{host::agent_session_context(kind, "", false, nullptr)}};
    };
    EXPECT_EQ(host::display_name(agent(host::AgentKind::ClaudeCode)), "Claude Code");
    EXPECT_EQ(host::display_name(agent(host::AgentKind::GeminiCli)), "Gemini CLI");
    EXPECT_EQ(host::display_name(agent(host::AgentKind::GrokBuild)), "Grok Build");
    EXPECT_EQ(host::display_name(host::program_kind::Harness{}), "Pi");
    EXPECT_EQ(host::display_name(host::program_kind::McpServer{}), "");
    EXPECT_EQ(host::display_name(host::program_kind::Plain{}), "");
}

// The client token must be the one computed from the auth token, while the app token is a separate
// value. A token has 64 hex digits, that is 32 random bytes.
TEST(McpTokens, AreRandomHexWithTheDerivedClientToken) {
    auto tokens = host::new_mcp_tokens();
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(tokens->auth_token.size(), 64u);
    EXPECT_NE(tokens->auth_token, tokens->app_token);
    EXPECT_EQ(tokens->client_token, host::client_token_for(tokens->auth_token));

    int draws = 0;
    auto failing_second = [&draws](size_t count) -> base::Result<std::string> {
        if (++draws == 2)
            return std::unexpected(base::Error{"no entropy"});
        return std::string(count, '\x01');
    };
    EXPECT_EQ(host::new_mcp_tokens(failing_second).error(), "Could not make an MCP token: no entropy");
    // The count starts again, so the single token has to come from one draw; a second would fail.
    // Each byte 01 must keep its leading zero, which gives "01" 32 times.
    draws = 0;
    std::string hex;
    for (int i = 0; i < 32; ++i)
        hex += "01";
    EXPECT_EQ(host::random_token(failing_second).value(), hex);
}

} // namespace
