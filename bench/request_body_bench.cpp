// A 20 MB request body, a JSON array of byte values as the editor sends one, through
// proxy_http_request to a loopback server that discards it. Printed: the peak memory above idle
// of the application's road (the call's text as the shell receives it, read, decoded and sent) and
// of the command harness (a child process, its VmHWM), beside the body's size and beside
// a plain JSON parse of the same text in the same run. Goal: each peak under 200 MB above idle.
//
//   bench_request_body [megabytes]
#include "bench_support.hpp"
#include "network/commands/fronts.hpp"
#include "network/proxy_http_requests.hpp"
#include "shell/channel/payload.hpp"
#include "support/command_driver.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A field of /proc/self/status in kB.
long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix))
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Sets the peak resident size back to the current one.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double mb(long kb) {
    return kb / 1024.0;
}

// The call's arguments as the page writes them, reserved to their size as the shell's reader
// keeps a body of known length.
std::string arguments_text(const std::string& body, const std::string& url) {
    std::string head = R"({"request":{"id":"bench","url":")" + url + R"(","method":"POST","body":[)";
    std::string tail = R"(]},"onBody":"__CHANNEL__:1"})";
    size_t size = head.size() + tail.size() + body.size() * 4;
    std::string text;
    text.reserve(size);
    text += head;
    char digits[8];
    for (size_t i = 0; i < body.size(); ++i) {
        int n = std::snprintf(digits, sizeof digits, i ? ",%u" : "%u", static_cast<unsigned char>(body[i]));
        text.append(digits, static_cast<size_t>(n));
    }
    text += tail;
    return text;
}

// The application's road from a call's text to the transfer's end: peak above `idle`, in kB.
long application_peak(std::string text, long idle) {
    test_support::CommandDriver driver;
    vantle::network::install_http(driver.dispatcher, driver.state);
    auto caller = driver.caller("main");
    reset_peak();
    {
        auto parsed = shell::read_payload(text);
        if (!parsed)
            return -1;
        shell::CommandRequest request{
            "proxy_http_request", std::move(parsed->value), {}, shell::Responder(caller, 1)};
        request.notes = std::move(parsed->notes);
        driver.dispatcher.dispatch(std::move(request));
        // The shell lets the call's text go once the task has it.
        std::string().swap(text);
    }
    auto answer = caller->wait_answer(1, 120s);
    // The request's task is over once it has left the table, which the driver takes with it.
    auto& table = driver.state.get<vantle::network::ProxyHttpRequests>();
    for (bool running = true; running;) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard lock(table.mutex);
        running = !table.running.empty();
    }
    if (!answer || answer->kind != shell::CommandReply::Kind::Json) {
        std::fprintf(stderr, "bench_request_body: the request failed: %s\n",
                     answer ? answer->body.c_str() : "");
        return -1;
    }
    return status_kb("VmHWM") - idle;
}

// A plain JSON parse of the same text, as the arguments were read before: peak above `idle`.
long plain_parse_peak(std::string text, long idle) {
    reset_peak();
    {
        shell::Json value = shell::Json::parse(text, nullptr, false);
        std::string().swap(text);
        if (value.is_discarded())
            return -1;
    }
    return status_kb("VmHWM") - idle;
}

// VmHWM of a running process in kB; -1 once it has gone.
long peak_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// The harness as a child with `input` on its standard input: its peak resident size in kB, read
// from the process while it runs (its rusage would count the pages it shared with this process
// between fork and exec).
long harness_peak(const std::string& input, const fs::path& home) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    const std::string program = std::string(VANTLE_BIN_DIR) + "/vantle-invoke";
    const std::string env_home = "HOME=" + home.string();
    const std::string data = "XDG_DATA_HOME=" + (home / "data").string();
    const std::string cache = "XDG_CACHE_HOME=" + (home / "cache").string();
    const std::string config = "XDG_CONFIG_HOME=" + (home / "config").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::unsetenv("http_proxy");
        ::unsetenv("HTTP_PROXY");
        ::putenv(const_cast<char*>(env_home.c_str()));
        ::putenv(const_cast<char*>(data.c_str()));
        ::putenv(const_cast<char*>(cache.c_str()));
        ::putenv(const_cast<char*>(config.c_str()));
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::atomic<long> peak = 0;
    std::atomic<bool> ended = false;
    std::thread watcher([&] {
        // The program's own image is in place once its name shows.
        for (;;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (!std::getline(comm, name) || name.starts_with("vantle-invoke") || ended)
                break;
            std::this_thread::sleep_for(1ms);
        }
        for (long seen; !ended && (seen = peak_of(pid)) >= 0; std::this_thread::sleep_for(5ms))
            peak = std::max(peak.load(), seen);
    });
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::close(in[1]);
    });
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    writer.join();
    ::close(out[0]);
    int status = 0;
    const bool reaped = ::waitpid(pid, &status, 0) == pid;
    ended = true;
    watcher.join();
    if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        output.find("\"error\"") != std::string::npos) {
        std::fprintf(stderr, "bench_request_body: the harness failed:\n%s\n", output.c_str());
        return -1;
    }
    return peak;
}

} // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 20;
    httplib::Server server;
    server.Post("/sink",
                [](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& read) {
                    read([](const char*, size_t) { return true; });
                    response.set_content("ok", "text/plain");
                });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sink";
    char pattern[] = "/tmp/vantle-bench-body.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);

    int status = 0;
    for (int round = 0; round < 3; ++round) {
        const std::string body = bench::random_bytes(megabytes << 20, 7 + round);
        std::string text = arguments_text(body, url);
        const double text_mb = text.size() / 1048576.0;
        std::string line = R"({"cmd":"proxy_http_request","args":)" + text + "}\n";
        std::string().swap(text);
        long harness_idle = harness_peak(R"({"cmd":"cancel_http_request","args":{"id":"x"}})"
                                         "\n",
                                         home);
        long harness = harness_peak(line, home);
        std::string().swap(line);

        long idle = status_kb("VmRSS");
        long ours = application_peak(arguments_text(body, url), idle);
        idle = status_kb("VmRSS");
        long plain = plain_parse_peak(arguments_text(body, url), idle);
        if (ours < 0 || plain < 0 || harness < 0 || harness_idle < 0) {
            status = 1;
            break;
        }
        std::printf(
            "body %zu MB (its JSON text %.1f MB), peak above idle: application %.1f MB, harness %.1f MB "
            "(its idle %.1f MB); beside a plain JSON parse of the text %.1f MB (goal: under 200 MB)\n",
            megabytes, text_mb, mb(ours), mb(harness - harness_idle), mb(harness_idle), mb(plain));
        std::fflush(stdout);
    }
    server.stop();
    serving.join();
    fs::remove_all(home);
    return status;
}
