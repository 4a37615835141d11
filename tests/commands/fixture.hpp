#pragma once
// A dispatcher over a state registry with only the capabilities, for installing test bodies
// under the names of the given table, and a recording caller per window label.

#include "base/panic.hpp"
#include "commands/capabilities.hpp"
#include "support/command_driver.hpp"

#include <gtest/gtest.h>

namespace commands_test {

using shell::CommandReply;
using shell::Json;
using test_support::Payload;

// The shared driver, with the capabilities managed and answers written as JSON values.
struct Fixture : test_support::CommandDriver {
    explicit Fixture(vantle::commands::DesktopCapabilities caps = {},
                     std::span<const vantle::commands::CommandSpec> table = vantle::commands::command_table())
        : CommandDriver(table) {
        state.emplace<vantle::commands::DesktopCapabilities>(caps);
    }

    // Dispatches and returns the call id; the name must be installed.
    uint64_t call(const std::string& name, Payload payload, const std::string& label = "main") {
        return start(name, std::move(payload), label);
    }

    // The answer as {"ok": v}, {"bytes": text} or {"error": v}; {"timeout": true} when none came.
    Json answer(uint64_t id) {
        auto reply = wait(id);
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
        return answer(call(name, std::move(payload), label));
    }
};

inline Json error(const std::string& text) {
    return {{"error", text}};
}
inline Json ok(const Json& value) {
    return {{"ok", value}};
}

} // namespace commands_test
