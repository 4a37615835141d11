#pragma once
// Drives command bodies through the real dispatcher for a test: the Services over a fresh state
// registry (the global runtime, main-thread work run at once, events to the null target unless
// the test gives its own), a recording caller per window label, and a tree of files written in
// one go.
//
//     test_support::CommandDriver driver;
//     vantle::files::install(driver.dispatcher, driver.state);
//     auto reply = driver.call("allow_kept_file", {{"name", "a.txt"}});

#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "support/files.hpp"
#include "support/no_events.hpp"
#include "support/recording_caller.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Records every event broadcast, from any thread.
class RecordingEvents : public shell::EventEmitter {
  public:
    void emit(std::string_view name, const nlohmann::json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(name), payload);
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

  private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, nlohmann::json>> m_events;
};

using Payload = std::variant<nlohmann::json, shell::RawBody>;

class CommandDriver {
  public:
    // `table`: the command table, with rows of a test's own added (the real one by default).
    // `events`: where events go; the null target when none.
    explicit CommandDriver(
        std::span<const vantle::commands::CommandSpec> table = vantle::commands::command_table(),
        shell::EventEmitter* events = nullptr)
        : m_events(events ? *events : m_null_events), dispatcher(services, table) {}

  private:
    NoEvents m_null_events;
    shell::EventEmitter& m_events;

  public:
    shell::ManagedState state;
    shell::Paths paths;
    vantle::commands::Services services{state, m_events, paths, base::runtime::Runtime::global(),
                                        [](std::function<void()> f) { f(); }};
    vantle::commands::Dispatcher dispatcher;

    std::shared_ptr<RecordingCaller> caller(const std::string& label = "main") {
        std::lock_guard lock(m_mutex);
        auto& c = m_callers[label];
        if (!c)
            c = std::make_shared<RecordingCaller>(label);
        return c;
    }

    // Dispatches a call as the window `label` and gives its id; the name must be installed.
    uint64_t start(const std::string& name, Payload payload, const std::string& label = "main") {
        auto recording = caller(label);
        uint64_t id;
        {
            std::lock_guard lock(m_mutex);
            id = m_next_id++;
            m_labels[id] = label;
        }
        shell::CommandRequest request{name, std::move(payload), {}, shell::Responder(recording, id)};
        EXPECT_TRUE(dispatcher.dispatch(std::move(request))) << name;
        return id;
    }

    // The answer to a started call; nothing when none came within `timeout`.
    std::optional<shell::CommandReply> wait(uint64_t id,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::string label;
        {
            std::lock_guard lock(m_mutex);
            label = m_labels[id];
        }
        return caller(label)->wait_answer(id, timeout);
    }

    std::optional<shell::CommandReply> call(const std::string& name, Payload payload,
                                            const std::string& label = "main",
                                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return wait(start(name, std::move(payload), label), timeout);
    }

    size_t answer_count(uint64_t id) {
        std::string label;
        {
            std::lock_guard lock(m_mutex);
            label = m_labels[id];
        }
        return caller(label)->answer_count(id);
    }

  private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<RecordingCaller>> m_callers;
    std::map<uint64_t, std::string> m_labels;
    uint64_t m_next_id = 1;
};

} // namespace test_support
