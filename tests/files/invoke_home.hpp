#pragma once
// Runs the real vantle-invoke program, run after run, over one temporary home with its own
// XDG folders, so that a later run sees what an earlier one kept.

#include "files/command_fixture.hpp"
#include "support/subprocess.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace grants_test {

struct InvokeHome {
    TempDir home;

    InvokeHome() {
        // The documents folder as the desktop names it, whichever way the resolver reads it.
        write_text(home / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    }

    fs::path data_dir() const { return home / "data/com.meadowfern.glassriver"; }
    fs::path documents_dir() const { return home / "Documents"; }

    // The answer lines of one run; the run must end by itself with status 0.
    // `program` is vantle-invoke or its test build with probe commands, vantle-invoke-probe.
    std::vector<Json> run(const std::vector<Json>& calls, std::vector<std::string> args = {},
                          const std::string& program = "vantle-invoke") const {
        test_support::RunOptions options;
        for (const auto& call : calls)
            options.input += call.dump() + "\n";
        options.env = {{"HOME", home.path().string()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"XDG_CACHE_HOME", (home / "cache").string()},
                       {"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_DOCUMENTS_DIR", documents_dir().string()}};
        args.insert(args.begin(), std::string(VANTLE_BIN_DIR) + "/" + program);
        auto result = test_support::run(args, options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::vector<Json> lines;
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);)
            lines.push_back(Json::parse(line));
        EXPECT_EQ(lines.size(), calls.size()) << result.out;
        return lines;
    }
};

inline Json call(const std::string& name, Json args = Json::object()) {
    return {{"cmd", name}, {"args", args}};
}

} // namespace grants_test
