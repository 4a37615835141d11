#pragma once
// A LaunchSink that records every call as a line, and a helper that captures what a call writes
// to standard error (the router's log lines).

#include "launch/sink.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_launch {

class RecordingSink : public vantle::launch::LaunchSink {
  public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        calls.push_back("emit " + std::string(event) + " " + payload.dump());
    }
    void focus_main() override { calls.push_back("focus main"); }
    void allow_file(const std::filesystem::path& path) override { calls.push_back("allow " + path.string()); }

    std::vector<std::string> calls;
};

inline std::string capture_stderr(const std::function<void()>& body) {
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    body();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace test_launch
