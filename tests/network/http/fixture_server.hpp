#pragma once
// A loopback HTTP server for the proxied requests: one port on every address of the machine
// (or of the test's own network), recording the local address each request reached and the
// heads it was sent. Handlers that stall end when the server stops.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

struct Seen {
    std::string local_addr;
    std::string path;
    std::string method;
    httplib::Headers headers;
    std::string body;
};

// Answers a request the test serves itself; false leaves it to the fixture's own paths.
using ExtraPages = std::function<bool(const httplib::Request&, httplib::Response&)>;

class FixtureServer {
  public:
    explicit FixtureServer(const std::string& bind = "127.0.0.1", ExtraPages pages = {})
        : m_pages(std::move(pages)) {
        auto record = [this](const httplib::Request& request) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(
                {request.local_addr, request.path, request.method, request.headers, request.body});
        };
        auto any = [this, record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            handle(request, response);
        };
        m_server.Get(".*", any);
        m_server.Post(".*", any);
        m_server.Put(".*", any);
        m_server.Delete(".*", any);
        m_server.Options(".*", any);
        m_server.Patch(".*", any);
        // HEAD and methods httplib does not route (such as "get") reach no handler; HEAD is
        // answered from the GET handler by httplib itself.
        m_port = m_server.bind_to_any_port(bind);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~FixtureServer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    std::string url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    size_t requests() {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }
    // Lets the stalled handlers go on (they also go on when the server stops).
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }

  private:
    // Waits until released or stopping, at most `limit`.
    void stall(std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, limit, [&] { return m_stopping || m_released; });
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        const std::string& path = request.path;
        if (m_pages && m_pages(request, response)) {
            return;
        } else if (path == "/plain") {
            response.set_content("hello, world", "text/plain");
        } else if (path == "/empty") {
            response.set_content("", "text/plain");
        } else if (path == "/len100" || path == "/len101") {
            response.set_content(std::string(path == "/len100" ? 100 : 101, 'x'), "text/plain");
        } else if (path == "/flush60_50") {
            response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                sink.write(std::string(60, 'a').data(), 60);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                sink.write(std::string(50, 'b').data(), 50);
                sink.done();
                return true;
            });
        } else if (path == "/stall") {
            stall(std::chrono::seconds(30));
            response.set_content("late", "text/plain");
        } else if (path == "/stream") {
            // A first chunk, then a stall, then the rest.
            response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                sink.write("first", 5);
                stall(std::chrono::seconds(30));
                sink.write("second", 6);
                sink.done();
                return true;
            });
        } else if (path == "/echo") {
            std::string text = request.method + "\n";
            for (const auto& [name, value] : request.headers)
                text += name + ": " + value + "\n";
            text += "\n" + request.body;
            response.set_content(text, "text/plain");
        } else if (path == "/cookies") {
            response.set_header("Set-Cookie", "a=1");
            response.set_header("Set-Cookie", "b=2");
            response.set_header("X-Latin", "caf\xC8");
            response.set_content("", "text/plain");
        } else if (path.starts_with("/hop/")) {
            int n = std::stoi(path.substr(5));
            if (n == 0) {
                response.set_content("end", "text/plain");
            } else {
                response.status = 302;
                response.set_header("Location", "/hop/" + std::to_string(n - 1));
            }
        } else if (path == "/to") {
            response.status =
                request.has_param("status") ? std::stoi(request.get_param_value("status")) : 302;
            response.set_header("Location", request.get_param_value("location"));
            response.set_content("moved", "text/plain");
        } else {
            response.status = 404;
        }
    }

    ExtraPages m_pages;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_released = false;
    std::vector<Seen> m_seen;
};

} // namespace http_test
