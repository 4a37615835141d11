#include "base/parallel.hpp"

#include "base/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace base {

namespace {

// What the caller and its helpers share. Helpers run on the runtime's workers, which outlive
// any call; a helper that starts after the call has ended finds it closed and leaves at once,
// so the caller never waits for a helper that has not begun (no deadlock when the workers are
// busy, or when the call itself runs on one of them).
struct Shared {
    const std::function<void(size_t)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next = 0;
    std::mutex lock;
    std::condition_variable idle;
    size_t active = 0;
    bool closed = false;
    std::exception_ptr failure;
    // Runs one piece; false when none was left (or one failed).
    bool run_one() {
        try {
            size_t i = next.fetch_add(1);
            if (i >= count)
                return false;
            (*work)(i);
            return true;
        } catch (...) {
            next = count; // the others stop at their next piece
            std::lock_guard guard(lock);
            if (!failure)
                failure = std::current_exception();
            return false;
        }
    }

    void run() {
        while (run_one())
            ;
    }
};

// Asks the pool for one helper.
void ask_helper(const std::shared_ptr<Shared>& shared, asio::thread_pool& pool) {
    asio::post(pool, [shared] {
        {
            std::lock_guard guard(shared->lock);
            if (shared->closed || shared->next.load() >= shared->count)
                return;
            ++shared->active;
        }
        shared->run();
        std::lock_guard guard(shared->lock);
        if (--shared->active == 0)
            shared->idle.notify_all();
    });
}

} // namespace

void parallel_for(size_t count, const std::function<void(size_t)>& work, unsigned threads) {
    auto shared = std::make_shared<Shared>();
    shared->work = &work;
    shared->count = count;
    size_t helpers = std::min<size_t>(
        {threads ? threads - 1 : 0, std::thread::hardware_concurrency(), count ? count - 1 : 0});
    auto& pool = runtime::Runtime::global().executor();
    // With many small pieces the caller asks for its helpers one at a time between its own
    // pieces: waking a worker can take a while on a busy machine, and the caller would otherwise
    // do none of the work meanwhile. Few pieces are large ones, and their helpers are all asked
    // for at once, before the caller starts on its own.
    const bool between = count >= 4 * (helpers + 1);
    size_t asked = 0;
    for (; !between && asked < helpers; ++asked)
        ask_helper(shared, pool);
    for (;; ++asked) {
        if (asked < helpers)
            ask_helper(shared, pool);
        if (!shared->run_one())
            break;
    }
    std::unique_lock guard(shared->lock);
    shared->closed = true;
    shared->idle.wait(guard, [&] { return shared->active == 0; });
    if (shared->failure)
        std::rethrow_exception(shared->failure);
}

} // namespace base
