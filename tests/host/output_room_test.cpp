// A hosted program that writes far more than a channel's room while the page does not take its
// sends: what waits for the page stays within the room, the program is held back by its pipe,
// and once the page takes them every byte arrives, in order, before the close event. The page
// is a sink that keeps each send's receipt (standing in for the web view, whose delivery it
// holds and then lets go); the program, its pipes and the output task are real.
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "host/host_processes.hpp"
#include "host/output_task.hpp"
#include "host/permission/permissions.hpp"
#include "support/no_events.hpp"
#include "support/receipt_page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace vantle;
using namespace std::chrono_literals;

// Only keeps a broken build from hanging; it times nothing.
constexpr auto WATCHDOG = 120s;

using test_support::NoEvents;

// Keeps the receipts of the sends while it holds; lets them go at once otherwise.
class HoldingPage : public test_support::ReceiptPage {
  public:
    void channel_send_counted(uint32_t, shell::ChannelMessage message, shell::SendReceipt taken) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back(nlohmann::json::parse(message.body));
        if (m_holding) {
            m_held_bytes += message.body.size();
            m_most_held = std::max(m_most_held, m_held_bytes);
            m_held.push_back(std::move(taken));
        }
        m_changed.notify_all();
    }

    size_t held() {
        std::lock_guard lock(m_mutex);
        return m_held_bytes;
    }
    // The page takes what it held and everything after it.
    void take_all() {
        std::vector<shell::SendReceipt> held;
        {
            std::lock_guard lock(m_mutex);
            m_holding = false;
            m_held_bytes = 0;
            held.swap(m_held);
        }
    }
    bool wait_close() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, WATCHDOG,
                                  [&] { return !m_events.empty() && m_events.back()["type"] == "close"; });
    }
    size_t most_held() {
        std::lock_guard lock(m_mutex);
        return m_most_held;
    }
    std::vector<nlohmann::json> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = true;
    size_t m_held_bytes = 0;
    size_t m_most_held = 0;
    std::vector<shell::SendReceipt> m_held;
    std::vector<nlohmann::json> m_events;
};

std::string seq_text(int last) {
    std::string text;
    for (int n = 1; n <= last; ++n) {
        text += std::to_string(n);
        text += '\n';
    }
    return text;
}

// Whether the process sleeps in a write (to its pipe, which nobody reads).
bool waits_in_write(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || line.substr(close + 2, 1) != "S")
        return false;
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    syscall >> number;
    return number == "1";
}

struct Case {
    const char* name;
    host::HostedKind kind;
};

class OutputRoom : public ::testing::TestWithParam<Case> {};

TEST_P(OutputRoom, APageThatTakesNothingHoldsTheProgramBackAndLosesNothing) {
    // About 79 MB: far more than the room, the pipe and the reader's read-ahead together.
    constexpr int LAST = 10'000'000;
    host::HostProcesses processes;
    host::permission::Permissions permissions;
    NoEvents events;
    host::HostApp app{processes, permissions, events, base::runtime::Runtime::global()};
    auto page = std::make_shared<HoldingPage>();

    base::process::SpawnOptions options;
    options.program = "/usr/bin/seq";
    options.argv = {"seq", "1", std::to_string(LAST)};
    auto piped = base::process::spawn_piped(std::move(options));
    ASSERT_TRUE(piped) << piped.error().message;
    pid_t pid = piped->child.pid();
    auto writer = host::spawn_stdin_writer({piped->child, std::move(piped->stdin_pipe)});
    ASSERT_TRUE(writer) << writer.error().message;
    host::HostedProcess entry{std::move(*writer)};
    entry.kind = GetParam().kind;
    entry.events = shell::Channel(page, 1);
    entry.child = piped->child;
    uint32_t id = 0;
    {
        std::lock_guard lock(processes.registry_lock);
        id = host::take_next_id(processes);
        host::insert_process(processes.processes, id, std::move(entry));
    }
    host::spawn_output_task(app, std::move(piped->events), id);

    // Held back: the room is nearly full (the next chunk's events, at most six bytes of JSON per
    // byte of a 64 KiB read, no longer fit) and the program waits in a write to its full pipe.
    // Sends beyond the room end the wait too, and fail below.
    const size_t nearly_full = shell::Channel::room_bytes - 6 * 65540 - 256;
    auto deadline = std::chrono::steady_clock::now() + WATCHDOG;
    while (!(page->held() >= nearly_full && waits_in_write(pid)) &&
           page->held() <= shell::Channel::room_bytes) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "held " << page->held();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(page->most_held(), shell::Channel::room_bytes);
    EXPECT_EQ(::kill(pid, 0), 0) << "the program went on writing while nothing was taken";

    page->take_all();
    ASSERT_TRUE(page->wait_close());
    EXPECT_LE(page->most_held(), shell::Channel::room_bytes);
    std::string out;
    auto got = page->events();
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        ASSERT_EQ(got[i]["type"], "stdout") << got[i].dump();
        out += got[i]["data"].get<std::string>();
    }
    EXPECT_EQ(got.back()["code"], 0);
    EXPECT_TRUE(out == seq_text(LAST))
        << "the output arrived changed, out of order or cut: " << out.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputRoom,
                         ::testing::Values(Case{"harness", host::program_kind::Harness{}},
                                           Case{"plain", host::program_kind::Plain{}},
                                           Case{"server", host::program_kind::McpServer{}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
