#include "base/runtime.hpp"

#include "base/log.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <thread>

namespace base::runtime {

namespace {

void run_guarded(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        base::log("runtime", "a task failed: {}", e.what());
    } catch (...) {
        base::log("runtime", "a task failed");
    }
}

constexpr auto IDLE_EXIT = std::chrono::seconds(10);

} // namespace

BlockingPool::BlockingPool(size_t max_threads) : m_max_threads(max_threads) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_all_exited.wait(lock, [&] { return m_threads == 0; });
}

void BlockingPool::post(std::function<void()> job) {
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // An idle thread counts until it wakes, so it may already be promised to an earlier job: wake
    // one only while the idle threads outnumber the queued jobs, else start a thread. Otherwise a
    // job could wait behind a running job that waits for it.
    if (m_jobs.size() <= m_idle) {
        lock.unlock(); // the woken thread need not wait for this lock
        m_wake.notify_one();
        return;
    }
    if (m_threads < m_max_threads) {
        ++m_threads;
        std::thread([this] { worker_loop(); }).detach();
    }
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            if (m_stopping)
                break;
            ++m_idle;
            bool woke = m_wake.wait_for(lock, IDLE_EXIT, [&] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            if (!woke)
                break; // idle long enough: give the thread back
            continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        run_guarded(job);
        lock.lock();
    }
    --m_threads;
    if (m_threads == 0)
        m_all_exited.notify_all();
}

Runtime::Runtime(unsigned workers, size_t blocking_threads)
    : m_workers(workers ? workers : std::max(2u, std::thread::hardware_concurrency())),
      m_blocking(blocking_threads) {}

Runtime::~Runtime() {
    // Pending timers would keep join() waiting; what has not started is dropped.
    m_workers.stop();
    m_workers.join();
}

namespace {

std::atomic<size_t> global_blocking_threads = BLOCKING_THREADS;

} // namespace

Runtime& Runtime::global() {
    // Never destroyed: tasks may still run while the process exits.
    static Runtime* runtime = new Runtime(0, global_blocking_threads.load());
    return *runtime;
}

void Runtime::set_global_blocking_threads_for_testing(size_t threads) {
    global_blocking_threads = threads;
}

void Runtime::spawn(std::function<void()> task) {
    asio::post(m_workers, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> job) {
    m_blocking.post(std::move(job));
}

struct TimerHandle::State {
    explicit State(asio::strand<asio::thread_pool::executor_type> strand) : timer(strand), strand(strand) {}
    asio::steady_timer timer;
    asio::strand<asio::thread_pool::executor_type> strand;
    // Claimed by whichever comes first: the callback or a cancel.
    std::atomic<bool> claimed = false;
};

bool TimerHandle::cancel() {
    if (!m_state || m_state->claimed.exchange(true))
        return false;
    // The timer object is touched only on its strand.
    asio::post(m_state->strand, [state = m_state] { state->timer.cancel(); });
    return true;
}

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> callback) {
    auto state = std::make_shared<TimerHandle::State>(asio::make_strand(m_workers.get_executor()));
    asio::post(state->strand, [state, delay, callback = std::move(callback)]() mutable {
        state->timer.expires_after(delay);
        state->timer.async_wait([state, callback = std::move(callback)](const std::error_code& error) {
            if (error || state->claimed.exchange(true))
                return;
            run_guarded(callback);
        });
    });
    return TimerHandle(state);
}

uint64_t Runtime::next_task_id() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

} // namespace base::runtime
