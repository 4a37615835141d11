/*
 * Feeds jobs through one shared queue that a single pool task drains. A post that finds no drain
 * active starts one, and that drain takes jobs from the front until none are left. The flag that
 * tells the two apart changes only under the queue's mutex.
 */
#include "base/serial_worker.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"

#include <exception>

namespace base::runtime {

SerialWorker::SerialWorker(Runtime& runtime) : m_runtime(runtime) {}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->jobs.push_back(std::move(job));
        if (m_queue->draining)
            return;
        m_queue->draining = true;
    }
    m_runtime.spawn_blocking([queue = m_queue] { drain(queue); });
}

void SerialWorker::drain(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(queue->mutex);
            // The empty check and the flag change share one lock, so a concurrent post is either
            // seen here or starts a new drain; no job is stranded.
            if (queue->jobs.empty()) {
                queue->draining = false;
                return;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        // Runs with the mutex released, so a job may itself post another.
        try {
            job();
        } catch (const std::exception& e) {
            base::log("runtime", "a serial job failed: {}", e.what());
        } catch (...) {
            base::log_line("runtime", "a serial job failed");
        }
    }
}

} // namespace base::runtime
