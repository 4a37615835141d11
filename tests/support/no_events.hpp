#pragma once
// The event target of a test or benchmark that hears nothing: every event, broadcast or sent to
// one window, is dropped.

#include "shell/channel/events.hpp"

namespace test_support {

class NoEvents : public shell::EventEmitter {
  public:
    void emit(std::string_view, const nlohmann::json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
};

} // namespace test_support
