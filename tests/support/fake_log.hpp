/*
 * Turns the text log of a helper program into a struct that tests can check. Each line holds a
 * kind, a space and an escaped value; the reader splits and unescapes it and files it by kind.
 * Waiting is done by reading the whole log again until the caller's condition holds, so no
 * position is kept between reads.
 */
#pragma once
// Reading what fake-program (fake_program.cpp) logged, and helpers to run it.

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline std::string fake_program() {
    return bin("fake-program");
}

// fake-program copied under `name` into `folder`; the copy's path.
inline std::string fake_program_as(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    auto path = folder / name;
    // Overwriting lets a test call this again with the same folder and name.
    std::filesystem::copy_file(fake_program(), path, std::filesystem::copy_options::overwrite_existing);
    return path.string();
}

// Lists keep the order of the log, while `cwd` and `sigpipe` hold the last value seen. A kind that
// was not logged leaves its field empty or false.
struct FakeLog {
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::string> env;
    std::vector<int> fds;
    std::string sigpipe;
    std::vector<std::string> stdin_lines;
    bool stdin_closed = false;
    bool eof = false;
};

// Undoes the escapes that keep a value on one line: \n, \t, \r and \x with two hex digits, so \x41
// gives "A". Any other escaped character stands for itself, which is how a double backslash
// becomes one.
inline std::string unescape(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char c = value[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x' && i + 2 < value.size()) {
            // std::stoi throws when the first of the two characters is no hex digit. With fewer
            // than two characters left, this branch is skipped and the "x" is kept.
            out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// A file that doesn't exist yet reads as an empty log, so polling can start before the program has
// written anything. Lines of an unknown kind are ignored.
inline FakeLog read_fake_log(const std::filesystem::path& path) {
    FakeLog log;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space separates: "arg a b" is kind "arg" with value "a b". Without a
        // space the whole line is the kind.
        auto space = line.find(' ');
        std::string kind = line.substr(0, space);
        std::string value =
            space == std::string::npos ? "" : unescape(std::string_view(line).substr(space + 1));
        if (kind == "arg")
            log.args.push_back(value);
        else if (kind == "cwd")
            log.cwd = value;
        else if (kind == "env")
            log.env.push_back(value);
        else if (kind == "fd")
            log.fds.push_back(std::stoi(value));
        else if (kind == "sigpipe")
            log.sigpipe = value;
        else if (kind == "stdin")
            log.stdin_lines.push_back(value);
        else if (kind == "stdin-closed")
            log.stdin_closed = true;
        else if (kind == "eof")
            log.eof = true;
    }
    return log;
}

// Waits until the log satisfies `ready`; fails the test after the watchdog's 30 s.
inline FakeLog wait_for_log(const std::filesystem::path& path,
                            const std::function<bool(const FakeLog&)>& ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        FakeLog log = read_fake_log(path);
        if (ready(log))
            return log;
        // Checked after `ready`, so a log that is complete at the last look still counts. The
        // failure isn't fatal, and the caller gets the log as far as it came.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "fake-program's log never got there: " << path;
            return log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A command line for fake-program.
inline std::string fake_command(const std::string& method, const std::string& params = "{}") {
    // `params` is inserted as it stands and must already be JSON; `method` isn't escaped. The
    // newline ends the message.
    return "{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\",\"params\":" + params + "}\n";
}

} // namespace test_support
