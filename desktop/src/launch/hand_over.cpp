/*
 * Routes the links and files of later launches, and runs such work as queued jobs on one worker
 * thread. Jobs pushed before open simply collect in the queue; the mutex guards the queue and the
 * stop flag.
 */
#include "launch/hand_over.hpp"

#include "base/log.hpp"
#include "launch/arguments.hpp"
#include "launch/route.hpp"

namespace vantle::launch {

void on_second_launch(const LaunchContext& app, const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_folder) {
    if (!announced_link(arguments))
        route_launch_urls(app, link_arguments(arguments));
    // Files are collected whichever way the links went, since the announcement covers links alone.
    queue_file_arguments(app, collect_launch_arguments(arguments, working_folder));
}

HandOverQueue::~HandOverQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joining waits for the jobs still queued to be run; if open was never called, they are
    // dropped unrun.
    if (m_thread.joinable())
        m_thread.join();
}

void HandOverQueue::push(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void HandOverQueue::open() {
    if (!m_thread.joinable())
        m_thread = std::thread([this] { work(); });
}

void HandOverQueue::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Waking with an empty queue can only mean stopping, so remaining jobs are finished
            // before the thread ends.
            if (m_jobs.empty())
                return;
            // The job is moved out so that it runs without the lock, and push never waits for a
            // running launch.
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // One launch that goes wrong must not stop the ones after it.
        try {
            job();
        } catch (const std::exception& e) {
            base::log("launch", "a later launch could not be handed over: {}", e.what());
        } catch (...) {
            base::log("launch", "a later launch could not be handed over");
        }
    }
}

} // namespace vantle::launch
