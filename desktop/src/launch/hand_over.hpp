#pragma once
// Later launches, handed over by the single-instance road, are worked off the main thread, one
// at a time and in the order they arrived, on a thread of their own. Nothing runs before
// `open`: a launch that arrives while the first one's setup is still running waits for it.

#include "launch/sink.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantle::launch {

// A later launch: its links go to the router and its design files are granted and queued. The
// arguments begin with the later process's program path, which is tested like any argument.
// A launch made of exactly one link of the three schemes is left to the deep-link
// announcement, which routes it; routing it here too would queue it twice.
void on_second_launch(const LaunchContext& app, const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_folder);

class HandOverQueue {
  public:
    HandOverQueue() = default;
    ~HandOverQueue();
    HandOverQueue(const HandOverQueue&) = delete;
    HandOverQueue& operator=(const HandOverQueue&) = delete;

    // Any thread.
    void push(std::function<void()> job);
    // Starts working the jobs, those already pushed first. Once.
    void open();

  private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace vantle::launch
