#pragma once
// The one road from other threads to the main (GTK) thread.
//
// Replies, channel sends and events produced on worker threads are posted here and run on the
// main thread in the order in which they were posted, whatever thread posted them. All closures
// waiting at one moment run in one main-loop dispatch; after each round the drain hooks run
// (the shell flushes the scripts it batched for each web view there).

#include <functional>
#include <future>
#include <thread>
#include <type_traits>

namespace shell {

// Marks the calling thread as the main thread. Called once by the application before its loop runs.
void set_main_thread();
bool is_main_thread();

// Queues a closure for the main thread; any thread. Closures run in posting order.
void post_to_main(std::function<void()> closure);

// Adds a hook that runs on the main thread after every round of queued closures.
void add_drain_hook(std::function<void()> hook);

// Runs `f` on the main thread and hands its result (or exception) back through a one-shot
// future. Called on the main thread itself, `f` runs at once, so waiting never deadlocks.
template <class F> auto run_on_main_thread(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    if (is_main_thread())
        (*task)();
    else
        post_to_main([task] { (*task)(); });
    return future;
}

} // namespace shell
