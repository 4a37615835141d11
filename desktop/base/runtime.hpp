#pragma once
// The asynchronous runtime: a fixed pool of worker threads for tasks, and an elastic pool for
// blocking work (disk, git, key ring, sockets, waits), where one job may hold a thread for
// minutes without starving the workers.

#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>

namespace base::runtime {

class BlockingPool {
  public:
    explicit BlockingPool(size_t max_threads = 512);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs the job on an idle thread, or on a new one while below the limit.
    void post(std::function<void()> job);

  private:
    void worker_loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_all_exited;
    std::deque<std::function<void()>> m_jobs;
    size_t m_threads = 0;
    size_t m_idle = 0;
    size_t m_max_threads;
    bool m_stopping = false;
};

class Runtime {
  public:
    explicit Runtime(unsigned workers = 0); // 0: one per core
    ~Runtime();

    // The process-wide runtime, created on first use.
    static Runtime& global();

    // Runs a task on a worker thread. An exception that escapes is logged and swallowed.
    void spawn(std::function<void()> task);

    // Runs blocking work on the blocking pool. An exception that escapes is logged and swallowed.
    void spawn_blocking(std::function<void()> job);

    // Runs blocking work and hands its result (or exception) back through a future.
    template <class F> auto blocking(F f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto future = task->get_future();
        m_blocking.post([task] { (*task)(); });
        return future;
    }

    asio::thread_pool& executor() { return m_workers; }

    // A small number that names a task in failure texts ("task 7 panicked").
    static uint64_t next_task_id();

  private:
    asio::thread_pool m_workers;
    BlockingPool m_blocking;
};

} // namespace base::runtime
