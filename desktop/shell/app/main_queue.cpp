/*
 * Gathers closures from any thread in one locked deque and runs them on the GLib main loop.
 * Posting adds a source only when none is pending; its callback takes the whole deque as one
 * round, runs it unlocked, then runs the hooks. Closures posted during a round wait for the next.
 */
#include "shell/app/main_queue.hpp"

#include "base/log.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace shell {

namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> closures;
    bool scheduled = false;
    std::vector<std::function<void()>> hooks; // main thread only
};

Queue& queue() {
    static Queue* q = new Queue; // lives to the end of the process: worker threads may post late
    return *q;
}

// Holds the id of no thread until set, so is_main_thread is false everywhere before that.
std::atomic<std::thread::id> g_main_thread{};

// Keeps exceptions out of GLib's C frames and lets the rest of the round run.
void run_guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        base::log("shell", "a main-thread task failed: {}", e.what());
    } catch (...) {
        base::log("shell", "a main-thread task failed");
    }
}

gboolean drain(gpointer) {
    Queue& q = queue();
    std::deque<std::function<void()>> round;
    {
        std::lock_guard lock(q.mutex);
        round.swap(q.closures);
        // Cleared under the lock that empties the deque: a post made during the round then
        // schedules a new source instead of being stranded.
        q.scheduled = false;
    }
    for (auto& closure : round)
        run_guarded(closure);
    for (auto& hook : q.hooks)
        run_guarded(hook);
    return G_SOURCE_REMOVE;
}

} // namespace

void set_main_thread() {
    g_main_thread = std::this_thread::get_id();
}

bool is_main_thread() {
    return g_main_thread.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> closure) {
    Queue& q = queue();
    bool schedule = false;
    {
        std::lock_guard lock(q.mutex);
        q.closures.push_back(std::move(closure));
        schedule = !std::exchange(q.scheduled, true);
    }
    // One pending source drains everything queued until it runs, so order is that of the deque.
    if (schedule)
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

void add_drain_hook(std::function<void()> hook) {
    queue().hooks.push_back(std::move(hook));
}

} // namespace shell
