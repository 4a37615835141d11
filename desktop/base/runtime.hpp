#pragma once
// The asynchronous runtime: a fixed pool of worker threads for tasks, an elastic pool for
// blocking work (disk, git, key ring, sockets, waits), where one job may hold a thread for
// minutes without starving the workers, timers, and the channels that carry results between
// threads: one-shot (one value, once) and multi-producer (a stream, any number of senders, one
// receiver).

#include "base/error.hpp"

#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace base::runtime {

inline constexpr size_t BLOCKING_THREADS = 512;

class BlockingPool {
  public:
    explicit BlockingPool(size_t max_threads = BLOCKING_THREADS);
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

// A scheduled timer. Cancelling is idempotent and safe from any thread; a timer whose callback
// has started is not stopped. Dropping the handle does not cancel the timer.
class TimerHandle {
  public:
    struct State;
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // True when this call stopped the callback from running.
    bool cancel();

  private:
    std::shared_ptr<State> m_state;
};

class Runtime {
  public:
    // workers 0: one per core. `blocking_threads`: the most threads the blocking pool starts.
    explicit Runtime(unsigned workers = 0, size_t blocking_threads = BLOCKING_THREADS);
    // Lets running tasks finish; tasks and timers that have not started are dropped. The blocking
    // pool finishes its queued jobs.
    ~Runtime();

    // The process-wide runtime, created on first use.
    static Runtime& global();
    // The blocking pool's limit of the process-wide runtime, for a test that needs a small one;
    // only before the runtime's first use.
    static void set_global_blocking_threads_for_testing(size_t threads);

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

    // Runs `callback` on a worker thread once `delay` has passed, unless cancelled first. An
    // exception that escapes is logged and swallowed.
    TimerHandle after(std::chrono::steady_clock::duration delay, std::function<void()> callback);

    asio::thread_pool& executor() { return m_workers; }

    // A small number that names a task in failure texts ("task 7 panicked").
    static uint64_t next_task_id();

  private:
    asio::thread_pool m_workers;
    BlockingPool m_blocking;
};

// Why a receive gave no value: the kind of its error.
enum class RecvError {
    Empty,   // nothing to receive yet (try_recv)
    Timeout, // nothing arrived in time (recv_for)
    Closed,  // nothing will ever arrive: every sender is gone
};

// The failure of that kind. The sentences are short enough to need no allocation: a polling
// receiver meets them often.
inline std::unexpected<Error> recv_failure(RecvError kind) {
    switch (kind) {
    case RecvError::Empty:
        return base::fail(kind, "nothing yet");
    case RecvError::Timeout:
        return base::fail(kind, "timed out");
    case RecvError::Closed:
        break;
    }
    return base::fail(RecvError::Closed, "channel closed");
}

// A stream of values in the order they were sent. Senders are copied to add producers; the
// channel closes for the receiver once every sender is gone and the values sent before are
// received. Sending never blocks, except on a bounded channel (bounded_channel below).
namespace mpsc {

namespace detail {
template <class T> struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable room;
    std::deque<T> queue;
    size_t senders = 1;
    bool receiver_gone = false;
    size_t capacity = 0; // values waiting at most; 0 for no bound
};
} // namespace detail

template <class T> class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::State<T>> state) : m_state(std::move(state)) {}
    Sender(const Sender& other) : m_state(other.m_state) {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        if (--m_state->senders == 0)
            m_state->ready.notify_all();
    }

    // False when the receiver is gone; the value is dropped then. On a bounded channel, waits
    // while `capacity` values wait for the receiver.
    bool send(T value) const {
        std::unique_lock lock(m_state->mutex);
        if (m_state->capacity)
            m_state->room.wait(
                lock, [&] { return m_state->receiver_gone || m_state->queue.size() < m_state->capacity; });
        if (m_state->receiver_gone)
            return false;
        m_state->queue.push_back(std::move(value));
        m_state->ready.notify_one();
        return true;
    }

    bool receiver_gone() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->receiver_gone;
    }

  private:
    std::shared_ptr<detail::State<T>> m_state;
};

template <class T> class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : m_state(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        m_state = std::move(other.m_state);
        return *this;
    }
    ~Receiver() { close(); }

    // Waits for the next value; nothing once every sender is gone and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        return pop();
    }

    template <class Rep, class Period> base::Result<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->ready.wait_for(lock, timeout,
                                     [&] { return !m_state->queue.empty() || m_state->senders == 0; }))
            return recv_failure(RecvError::Timeout);
        if (auto value = pop())
            return std::move(*value);
        return recv_failure(RecvError::Closed);
    }

    base::Result<T> try_recv() {
        std::lock_guard lock(m_state->mutex);
        if (auto value = pop())
            return std::move(*value);
        return recv_failure(m_state->senders == 0 ? RecvError::Closed : RecvError::Empty);
    }

  private:
    // Caller holds the lock.
    std::optional<T> pop() {
        if (m_state->queue.empty())
            return std::nullopt;
        std::optional<T> value(std::move(m_state->queue.front()));
        m_state->queue.pop_front();
        if (m_state->capacity)
            m_state->room.notify_one();
        return value;
    }
    void close() {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_gone = true;
        m_state->queue.clear();
        m_state->room.notify_all();
    }
    std::shared_ptr<detail::State<T>> m_state;
};

template <class T> std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// The same stream, where a send waits while `capacity` values (at least one) wait for the
// receiver: a producer that outruns its receiver is held back instead of queueing without end.
template <class T> std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
    auto state = std::make_shared<detail::State<T>>();
    state->capacity = capacity ? capacity : 1;
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace mpsc

// One value, sent at most once: a multi-producer channel with a single sender that closes as it
// sends. The sender may be dropped without sending, which closes the channel; the receiver may
// be dropped, after which send reports that nobody listens.
namespace oneshot {

template <class T> class Sender {
  public:
    explicit Sender(mpsc::Sender<T> inner) : m_inner(std::move(inner)) {}
    Sender(Sender&& other) noexcept : m_inner(std::exchange(other.m_inner, std::nullopt)) {}
    Sender& operator=(Sender&& other) noexcept {
        m_inner = std::exchange(other.m_inner, std::nullopt);
        return *this;
    }

    // False when the receiver is gone (the value is dropped) or a value was already sent.
    bool send(T value) {
        if (!m_inner)
            return false;
        mpsc::Sender<T> last = std::move(*m_inner);
        m_inner.reset();
        return last.send(std::move(value)); // the channel closes as `last` goes
    }

    // True when a value sent now would not arrive.
    bool receiver_gone() const { return !m_inner || m_inner->receiver_gone(); }

  private:
    std::optional<mpsc::Sender<T>> m_inner;
};

// recv() gives the value, or nothing when the sender went away without sending.
template <class T> using Receiver = mpsc::Receiver<T>;

template <class T> std::pair<Sender<T>, Receiver<T>> channel() {
    auto [tx, rx] = mpsc::channel<T>();
    return {Sender<T>(std::move(tx)), std::move(rx)};
}

} // namespace oneshot

} // namespace base::runtime
