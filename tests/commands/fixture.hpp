#pragma once
// A dispatcher over a state registry with only the capabilities, for installing test bodies
// under the names of the given table, and a recording caller per window label.

#include "base/panic.hpp"
#include "base/runtime.hpp"
#include "commands/capabilities.hpp"
#include "commands/dispatcher.hpp"
#include "support/recording_caller.hpp"

#include <gtest/gtest.h>

namespace commands_test {

using shell::CommandReply;
using shell::Json;
using Payload = std::variant<Json, shell::RawBody>;

struct NullEvents : shell::EventEmitter {
    void emit(std::string_view, const Json&) override {}
};

struct Fixture {
    explicit Fixture(vantle::commands::DesktopCapabilities caps = {},
                     std::span<const vantle::commands::CommandSpec> table = vantle::commands::command_table())
        : dispatcher(services, table) {
        state.emplace<vantle::commands::DesktopCapabilities>(caps);
    }

    shell::ManagedState state;
    NullEvents events;
    shell::Paths paths;
    vantle::commands::Services services{state, events, paths, base::runtime::Runtime::global(),
                                        [](std::function<void()> f) { f(); }};
    vantle::commands::Dispatcher dispatcher;
    std::map<std::string, std::shared_ptr<test_support::RecordingCaller>> callers;
    uint64_t next_id = 1;

    std::shared_ptr<test_support::RecordingCaller> caller(const std::string& label) {
        auto& c = callers[label];
        if (!c)
            c = std::make_shared<test_support::RecordingCaller>(label);
        return c;
    }

    // Dispatches and returns the call id; the name must be installed.
    uint64_t call(const std::string& name, Payload payload, const std::string& label = "main") {
        uint64_t id = next_id++;
        shell::CommandRequest request{name, std::move(payload), {}, shell::Responder(caller(label), id)};
        EXPECT_TRUE(dispatcher.dispatch(std::move(request))) << name;
        return id;
    }

    // The answer as {"ok": v}, {"bytes": text} or {"error": v}; {"timeout": true} when none came.
    Json answer(uint64_t id, const std::string& label = "main") {
        auto reply = caller(label)->wait_answer(id);
        if (!reply)
            return {{"timeout", true}};
        switch (reply->kind) {
        case CommandReply::Kind::Json:
            return {{"ok", Json::parse(reply->body)}};
        case CommandReply::Kind::Bytes:
            return {{"bytes", reply->body}};
        case CommandReply::Kind::Error:
            break;
        }
        return {{"error", Json::parse(reply->body)}};
    }

    Json run(const std::string& name, Payload payload, const std::string& label = "main") {
        return answer(call(name, std::move(payload), label), label);
    }
};

inline Json error(const std::string& text) {
    return {{"error", text}};
}
inline Json ok(const Json& value) {
    return {{"ok", value}};
}

} // namespace commands_test
