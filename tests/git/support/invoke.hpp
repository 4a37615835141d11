#pragma once
// Runs git commands through the real `vantle-invoke` program: one JSON line per call in, one
// answer line per call out ({"ok": value} or {"error": text}), with the HOME of the test program
// (see GitHome) and the grants given as options.

#include "repo_fixture.hpp"
#include "support/invoke.hpp"

namespace git_test {

struct InvokeCall {
    std::string cmd;
    Json args;
    std::string label; // empty: the harness's default, "main"
};

// The answer lines in call order; the test fails when the program does not end cleanly.
inline std::vector<Json> invoke(const std::vector<InvokeCall>& calls,
                                const std::vector<std::string>& options) {
    std::string input;
    for (const auto& call : calls) {
        Json line{{"cmd", call.cmd}, {"args", call.args}};
        if (!call.label.empty())
            line["label"] = call.label;
        input += line.dump() + "\n";
    }
    // The application data stays where a desktop keeps it by default, below HOME.
    std::string home = GitHome::home();
    auto run = test_support::run_harness(input, {.args = options,
                                                 .home = home,
                                                 .env = {{"XDG_DATA_HOME", home + "/.local/share"},
                                                         {"XDG_CACHE_HOME", home + "/.cache"},
                                                         {"XDG_CONFIG_HOME", home + "/.config"}}});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.lines.size(), calls.size()) << run.result.out << run.result.err;
    return run.lines;
}

} // namespace git_test
