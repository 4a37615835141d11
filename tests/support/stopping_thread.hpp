#pragma once
// A thread of a test that is told to stop and joined when it goes out of scope, so that a failed
// assertion leaving the test early leaves no joinable thread behind (std::terminate).
//
//     httplib::Server server;
//     test_support::StoppingThread serving([&] { server.listen_after_bind(); }, [&] { server.stop(); });

#include <functional>
#include <thread>
#include <utility>

namespace test_support {

class StoppingThread {
  public:
    // `stop` must make `body` return; it is called once, from the owner's thread.
    StoppingThread(std::function<void()> body, std::function<void()> stop)
        : m_stop(std::move(stop)), m_thread(std::move(body)) {}
    StoppingThread(const StoppingThread&) = delete;
    StoppingThread& operator=(const StoppingThread&) = delete;
    ~StoppingThread() { finish(); }

    // Stops the thread and waits for it; later calls do nothing.
    void finish() {
        if (!m_thread.joinable())
            return;
        m_stop();
        m_thread.join();
    }

  private:
    std::function<void()> m_stop;
    std::thread m_thread;
};

} // namespace test_support
