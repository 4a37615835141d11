#pragma once
// A serial worker: jobs run one at a time, in the order they were posted, on the runtime's
// blocking pool. It holds no thread of its own while idle. Work that must not overlap (a
// file read and written in turns, an append-only log) goes here instead of the main thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace base::runtime {

class Runtime;

class SerialWorker {
  public:
    explicit SerialWorker(Runtime& runtime);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Any thread. The job runs after every job posted before it has finished. An exception
    // that escapes a job is logged and swallowed; the next job still runs.
    void post(std::function<void()> job);

  private:
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
        bool draining = false;
    };
    static void drain(const std::shared_ptr<Queue>& queue);

    Runtime& m_runtime;
    // Shared with the draining job, so a worker dropped while jobs wait does not pull the
    // queue from under them.
    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
};

} // namespace base::runtime
