// The output task of a harness program against a plain loop over the same pipe, in one run.
//
// Speed: a program writes 200 MB of JSON lines (1 KB lines, then 64-byte lines); the time to the
// last stdout event on the channel (the close event follows it) beside the time a loop that only
// drains the process events takes, five runs each, alternating. Goals: at most 1.5x with 1 KB
// lines and 2x with 64-byte lines (median of the five, no run more than 15 % above).
//
// Memory: a program writes 1 GiB while the page takes its time (it takes 4 MB of sends every
// 10 ms); the peak resident size above the size before the run. Goal: under 100 MB (no line is
// held across reads here).
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "host/host_processes.hpp"
#include "host/output_task.hpp"
#include "host/permission/permissions.hpp"
#include "support/no_events.hpp"
#include "support/receipt_page.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace vantle;
using Clock = std::chrono::steady_clock;

constexpr size_t TOTAL = 200u * 1000 * 1000;
constexpr int RUNS = 5;
constexpr int MEMORY_COPIES = 6; // of a file of about 179 MiB: a little over 1 GiB

using test_support::NoEvents;

// Counts what reaches the channel and wakes the waiter at the close event. A fast page takes
// each send as it comes; a slow one keeps the receipts until its taker thread lets them go.
class CountingCaller : public test_support::ReceiptPage {
  public:
    explicit CountingCaller(bool slow) : m_slow(slow) {
        if (m_slow)
            m_taker = std::thread([this] { take_slowly(); });
    }
    ~CountingCaller() override {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        if (m_taker.joinable())
            m_taker.join();
    }
    void channel_send_counted(uint32_t, shell::ChannelMessage message, shell::SendReceipt taken) override {
        std::lock_guard lock(m_mutex);
        if (message.body.starts_with(R"({"type":"close")")) {
            m_closed = true;
            m_done.notify_all();
            return;
        }
        m_bytes += message.body.size();
        m_last_stdout = Clock::now();
        // A slow page holds what it has not taken, as the queue to the page would.
        if (m_slow)
            m_held.emplace_back(std::move(message.body), std::move(taken));
    }
    Clock::time_point wait_close() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_closed; });
        return m_last_stdout;
    }
    size_t bytes() {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

  private:
    void take_slowly() {
        for (;;) {
            std::vector<std::pair<std::string, shell::SendReceipt>> taken;
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
                size_t budget = 4u << 20;
                while (!m_held.empty() && budget > 0) {
                    budget -= std::min(budget, m_held.front().first.size());
                    taken.push_back(std::move(m_held.front()));
                    m_held.pop_front();
                }
            }
            taken.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool m_slow;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_closed = false;
    bool m_stop = false;
    size_t m_bytes = 0;
    Clock::time_point m_last_stdout;
    std::deque<std::pair<std::string, shell::SendReceipt>> m_held;
    std::thread m_taker;
};

base::process::SpawnOptions cat(const std::filesystem::path& file, int copies = 1) {
    base::process::SpawnOptions options;
    options.program = "/bin/cat";
    options.argv = {"cat"};
    for (int n = 0; n < copies; ++n)
        options.argv.push_back(file.string());
    return options;
}

double plain_loop(const std::filesystem::path& file, size_t expected) {
    auto start = Clock::now();
    auto piped = base::process::spawn_piped(cat(file));
    if (!piped)
        throw std::runtime_error(piped.error().message);
    size_t bytes = 0;
    Clock::time_point last = start;
    while (auto event = piped->events.recv()) {
        if (auto* out = std::get_if<base::process::event::Stdout>(&*event)) {
            bytes += out->bytes.size();
            last = Clock::now();
        }
    }
    if (bytes != expected)
        throw std::runtime_error("the plain loop lost bytes");
    return std::chrono::duration<double>(last - start).count();
}

double output_task(const std::filesystem::path& file, int copies, bool slow_page) {
    host::HostProcesses processes;
    host::permission::Permissions permissions;
    NoEvents events;
    host::HostApp app{processes, permissions, events, base::runtime::Runtime::global()};
    auto caller = std::make_shared<CountingCaller>(slow_page);

    auto start = Clock::now();
    auto piped = base::process::spawn_piped(cat(file, copies));
    if (!piped)
        throw std::runtime_error(piped.error().message);
    auto writer = host::spawn_stdin_writer({piped->child, std::move(piped->stdin_pipe)});
    if (!writer)
        throw std::runtime_error(writer.error().message);
    host::HostedProcess entry{std::move(*writer)};
    entry.kind = host::program_kind::Harness{};
    entry.events = shell::Channel(caller, 1);
    entry.child = piped->child;
    uint32_t id = 0;
    {
        std::lock_guard lock(processes.registry_lock);
        id = host::take_next_id(processes);
        host::insert_process(processes.processes, id, std::move(entry));
    }
    host::spawn_output_task(app, std::move(piped->events), id);
    auto last = caller->wait_close();
    return std::chrono::duration<double>(last - start).count();
}

// Resident sizes of this process, in bytes: now, and the peak since the last reset.
size_t status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stoul(line.substr(std::strlen(field) + 1)) * 1024;
    return 0;
}
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::filesystem::path write_lines(const std::filesystem::path& dir, size_t line_size) {
    auto file = dir / ("lines-" + std::to_string(line_size) + ".jsonl");
    std::ofstream out(file, std::ios::binary);
    for (size_t n = 0; n < TOTAL / line_size; ++n) {
        std::string line = "{\"n\":" + std::to_string(n) + ",\"pad\":\"";
        line.append(line_size - line.size() - 3, 'x');
        line += "\"}\n";
        out << line;
    }
    return file;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / ("bench-host-output-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Size {
        size_t line;
        double goal;
    } sizes[] = {{1024, 1.5}, {64, 2.0}};
    for (const auto& size : sizes) {
        auto file = write_lines(dir, size.line);
        size_t expected = TOTAL / size.line * size.line;
        std::vector<double> ratios;
        std::printf("host output, 200 MB of %zu-byte lines as a harness:\n", size.line);
        for (int run = 0; run < RUNS; ++run) {
            double plain = plain_loop(file, expected);
            double task = output_task(file, 1, false);
            ratios.push_back(task / plain);
            std::printf("  run %d: plain loop %.3f s, output task %.3f s, ratio %.2f\n", run + 1, plain, task,
                        task / plain);
        }
        double worst = *std::max_element(ratios.begin(), ratios.end());
        std::printf("  median ratio %.2f, highest %.2f (goal: median at most %.1f, no run above %.2f)\n",
                    median(ratios), worst, size.goal, size.goal * 1.15);
    }
    for (const auto& size : sizes) {
        auto file = dir / ("lines-" + std::to_string(size.line) + ".jsonl");
        double bytes = double(std::filesystem::file_size(file)) * MEMORY_COPIES;
        size_t idle = status_kb("VmRSS:");
        reset_peak();
        double task = output_task(file, MEMORY_COPIES, true);
        size_t peak = status_kb("VmHWM:");
        double above = peak > idle ? double(peak - idle) / 1e6 : 0;
        std::printf("host output, %.2f GiB of %zu-byte lines to a page that takes 4 MB every 10 ms: "
                    "%.1f s, peak %.1f MB above idle (goal: under 100 MB)\n",
                    bytes / double(1u << 30), size.line, task, above);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
