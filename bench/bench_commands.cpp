// The command harness's in-process path: one input line is parsed, dispatched, its argument
// decoded, the body run and the answer written in call order, per call.
//
// Reported: a small synchronous command (goal: under 5 µs per call) and a small task command
// (goal: under 20 µs per call, the hand-over to the blocking pool and the answer from there
// included), both as a stream of calls and one call at a time; the real take_pending_open
// beside them.

#include "commands/road.hpp"
#include "invoke/harness.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace vantle;

namespace {

void echo(commands::Call& call, const std::string& dir) {
    call.reply().json(dir);
}

const commands::CommandSpec BENCH_ROWS[] = {
    {"bench_echo_now", {{{"dir", "path", false}}}, {}, commands::Kind::Now, commands::WindowRule::Any},
    {"bench_echo_task", {{{"dir", "path", false}}}, {}, commands::Kind::Task, commands::WindowRule::Any},
};

struct Bench {
    std::atomic<uint64_t> lines = 0;
    invoke::Harness harness{
        {},
        // An answer reaches the sink in pieces; its line ends with the one newline it holds.
        {.sink =
             [this](std::string_view piece) {
                 lines.fetch_add(std::count(piece.begin(), piece.end(), '\n'), std::memory_order_relaxed);
             },
         .on_answered = {},
         .run_on_main = [](std::function<void()> work) { work(); }},
        [](commands::Dispatcher& d) {
            d.add_table(BENCH_ROWS);
            commands::add(d, "bench_echo_now", echo);
            commands::add(d, "bench_echo_task", echo);
        }};

    void wait_all() {
        while (harness.pending() != 0)
            std::this_thread::yield();
    }
};

void run_calls(benchmark::State& state, const std::string& line) {
    Bench bench;
    for (auto _ : state)
        bench.harness.handle_line(line);
    bench.wait_all();
    state.SetItemsProcessed(state.iterations());
    if (bench.lines != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("an answer is missing");
}

void BM_SyncCommand(benchmark::State& state) {
    run_calls(state, R"({"cmd":"bench_echo_now","args":{"dir":"/home/user/designs/a"}})");
}

void BM_TaskCommand(benchmark::State& state) {
    run_calls(state, R"({"cmd":"bench_echo_task","args":{"dir":"/home/user/designs/a"}})");
}

// One call at a time: the wait for each answer is included.
void BM_TaskCommandRoundTrip(benchmark::State& state) {
    Bench bench;
    const std::string line = R"({"cmd":"bench_echo_task","args":{"dir":"/home/user/designs/a"}})";
    for (auto _ : state) {
        bench.harness.handle_line(line);
        bench.wait_all();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TakePendingOpen(benchmark::State& state) {
    run_calls(state, R"({"cmd":"take_pending_open","args":{}})");
}

} // namespace

BENCHMARK(BM_SyncCommand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TaskCommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TakePendingOpen)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
