// The output task of a harness program against a plain loop over the same pipe: a program writes
// 200 MB of 1 KB JSON lines; the time to the last stdout event on the channel (the close event
// follows it) beside the time a loop that only drains the process events takes. Goal: within 2x.
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "host/host_processes.hpp"
#include "host/output_task.hpp"
#include "host/permission/permissions.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace {

using namespace vantle;
using Clock = std::chrono::steady_clock;

constexpr size_t LINE = 1024;
constexpr size_t TOTAL = 200u * 1000 * 1000;

class NoEvents : public shell::EventEmitter {
  public:
    void emit(std::string_view, const nlohmann::json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
};

// Counts what reaches the channel and wakes the waiter at the close event.
class CountingCaller : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t, shell::CommandReply) override {}
    void channel_send(uint32_t, shell::ChannelMessage message) override {
        std::lock_guard lock(m_mutex);
        if (message.body.find("\"type\":\"close\"") != std::string::npos) {
            m_closed = true;
            m_done.notify_all();
            return;
        }
        m_bytes += message.body.size();
        m_last_stdout = Clock::now();
    }
    Clock::time_point wait_close() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_closed; });
        return m_last_stdout;
    }
    size_t bytes() const { return m_bytes; }

  private:
    std::string m_label = "main";
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_closed = false;
    size_t m_bytes = 0;
    Clock::time_point m_last_stdout;
};

base::process::SpawnOptions cat(const std::filesystem::path& file) {
    base::process::SpawnOptions options;
    options.program = "/bin/cat";
    options.argv = {"cat", file.string()};
    return options;
}

double plain_loop(const std::filesystem::path& file) {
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
    if (bytes != TOTAL / LINE * LINE)
        throw std::runtime_error("the plain loop lost bytes");
    return std::chrono::duration<double>(last - start).count();
}

double output_task(const std::filesystem::path& file) {
    host::HostProcesses processes;
    host::permission::Permissions permissions;
    NoEvents events;
    host::HostApp app{processes, permissions, events, base::runtime::Runtime::global()};
    auto caller = std::make_shared<CountingCaller>();

    auto start = Clock::now();
    auto piped = base::process::spawn_piped(cat(file));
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

} // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / ("bench-host-output-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "lines.jsonl";
    {
        std::ofstream out(file, std::ios::binary);
        for (size_t n = 0; n < TOTAL / LINE; ++n) {
            std::string line = "{\"n\":" + std::to_string(n) + ",\"pad\":\"";
            line.append(LINE - line.size() - 3, 'x');
            line += "\"}\n";
            out << line;
        }
    }
    double plain = plain_loop(file);
    double task = output_task(file);
    std::printf("host output, 200 MB of 1 KB lines as a harness: plain loop %.3f s, output task %.3f s, "
                "ratio %.2f (goal: at most 2)\n",
                plain, task, task / plain);
    std::filesystem::remove_all(dir);
    return 0;
}
