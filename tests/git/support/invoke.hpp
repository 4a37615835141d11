#pragma once
// Runs git commands through the real `vantle-invoke` program: one JSON line per call in, one
// answer line per call out ({"ok": value} or {"error": text}), with the HOME of the test program
// (see GitHome) and the grants given as options.

#include "repo_fixture.hpp"

#include <sstream>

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
    std::vector<std::string> argv = {std::string(VANTLE_BIN_DIR) + "/vantle-invoke"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string home = GitHome::home();
    test_support::RunOptions run_options;
    run_options.input = input;
    run_options.env = {{"XDG_DATA_HOME", home + "/.local/share"}, {"XDG_CACHE_HOME", home + "/.cache"}};
    run_options.timeout_ms = 60000;
    auto result = test_support::run(argv, run_options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<Json> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(Json::parse(line, nullptr, false));
    EXPECT_EQ(lines.size(), calls.size()) << result.out << result.err;
    return lines;
}

} // namespace git_test
