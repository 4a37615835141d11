#pragma once
// Runs the real vantle-invoke program, run after run, over one temporary home with its own
// XDG folders, so that a later run sees what an earlier one kept.

#include "files/command_fixture.hpp"
#include "support/invoke.hpp"

namespace grants_test {

struct InvokeHome {
    TempDir home;

    InvokeHome() {
        // The documents folder as the desktop names it, whichever way the resolver reads it.
        write_text(home / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    }

    fs::path data_dir() const { return home / "data/com.meadowfern.glassriver"; }
    fs::path documents_dir() const { return home / "Documents"; }

    // The answer lines of one run; the run must end by itself with status 0. `program` is
    // vantle-invoke or its test build with probe commands, vantle-invoke-probe.
    std::vector<Json> run(const std::vector<Json>& calls, std::vector<std::string> args = {},
                          const std::string& program = "vantle-invoke") const {
        std::string input;
        for (const auto& call : calls)
            input += call.dump() + "\n";
        auto run =
            test_support::run_harness(input, {.program = program,
                                              .args = std::move(args),
                                              .home = home.path(),
                                              .env = {{"XDG_DOCUMENTS_DIR", documents_dir().string()}}});
        EXPECT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
        EXPECT_EQ(run.lines.size(), calls.size()) << run.result.out;
        return run.lines;
    }
};

inline Json call(const std::string& name, Json args = Json::object()) {
    return {{"cmd", name}, {"args", args}};
}

} // namespace grants_test
