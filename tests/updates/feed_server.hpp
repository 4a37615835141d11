#pragma once
// A loopback HTTP server on a free port serving an update feed, counting the requests it gets.

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class FeedServer {
  public:
    FeedServer() {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            ++m_requests;
            std::lock_guard lock(m_mutex);
            if (request.path == "/moved") {
                response.status = 302;
                response.set_header("Location", m_redirect);
                return;
            }
            if (request.path != "/download/latest.json") {
                response.status = 404;
                return;
            }
            response.status = m_status;
            response.set_content(m_body, "application/json");
        });
        // Bound and listening from here on: connections wait in the backlog until listen starts.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() does nothing to a server not yet running, so a server stopped early would
        // listen for ever.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~FeedServer() {
        m_server.stop();
        m_thread.join();
    }

    void serve(std::string body, int status = 200) {
        std::lock_guard lock(m_mutex);
        m_body = std::move(body);
        m_status = status;
    }
    void redirect_to(std::string location) {
        std::lock_guard lock(m_mutex);
        m_redirect = std::move(location);
    }
    std::string url(const std::string& path = "/download/latest.json") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int requests() const { return m_requests.load(); }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_requests = 0;
    std::mutex m_mutex;
    std::string m_body = "{}";
    int m_status = 200;
    std::string m_redirect;
};

// A feed offering `version` for both Linux platforms.
inline std::string feed(const std::string& version,
                        const std::string& extra = R"("notes":"Fixes.","pub_date":"2026-12-01T10:00:00Z",)") {
    return "{\"version\":\"" + version + "\"," + extra +
           R"("platforms":{"linux-x86_64":{"url":"https://example.com/a.tar.gz","signature":"sig-x86"},)"
           R"("linux-aarch64":{"url":"https://example.com/b.tar.gz","signature":"sig-arm"}}})";
}

} // namespace test_support
