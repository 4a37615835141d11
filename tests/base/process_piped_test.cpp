// spawn_piped and ChildHandle against real children: fake-program, /bin/sh and sleep.

#include "base/crypto.hpp"
#include "base/process.hpp"
#include "support/fake_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <thread>

using namespace base::process;
using namespace std::chrono_literals;
using test_support::fake_command;
using test_support::process_gone;
using test_support::TempDir;

namespace {

// Every event until the channel ends; fails the test when the channel stays open for 30 s.
std::vector<ProcessEvent> all_events(base::runtime::mpsc::Receiver<ProcessEvent>& events) {
    std::vector<ProcessEvent> seen;
    for (;;) {
        auto next = events.recv_for(30s);
        // Closed is the normal end. Any other error, such as a timeout, fails the test but still
        // returns what came so far. The 30 s start anew with each event, so they limit the silence
        // between events and not the whole run.
        if (!next) {
            EXPECT_EQ(next.error().kind, base::runtime::RecvError::Closed) << "the events never ended";
            return seen;
        }
        seen.push_back(std::move(*next));
    }
}

// The events with adjacent chunks of one stream joined, as text: "out:..", "err:..",
// "error:..", "end:<code>/<signal>" ('-' for none).
std::vector<std::string> summary(const std::vector<ProcessEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        std::string text;
        if (auto* o = std::get_if<event::Stdout>(&e))
            text = "out:" + o->bytes;
        else if (auto* r = std::get_if<event::Stderr>(&e))
            text = "err:" + r->bytes;
        else if (auto* x = std::get_if<event::Error>(&e))
            text = "error:" + x->text;
        else {
            auto& t = std::get<event::Terminated>(e);
            text = "end:" + (t.code ? std::to_string(*t.code) : "-") + "/" +
                   (t.signal ? std::to_string(*t.signal) : "-");
        }
        // The first four characters tell the stream: "out:he" followed by "out:llo" becomes
        // "out:hello". How output is cut into chunks depends on timing, so tests cannot rely on
        // it. Ends are not joined, so a second one would show up as an entry of its own.
        if (!out.empty() && out.back().substr(0, 4) == text.substr(0, 4) && text.substr(0, 4) != "end:")
            out.back() += text.substr(4);
        else
            out.push_back(text);
    }
    return out;
}

void write_text(const base::UniqueFd& fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd.get(), text.data(), text.size());
        // A write may take only part of the text, so the loop goes on with the rest. ASSERT_GT
        // needs a function that returns void, and on failure it leaves this helper but not the
        // test that called it.
        ASSERT_GT(n, 0);
        text.remove_prefix(static_cast<size_t>(n));
    }
}

SpawnOptions fake(const std::filesystem::path& log) {
    SpawnOptions options;
    options.program = test_support::fake_program();
    options.clear_environment = true;
    options.environment = {{"FAKE_LOG", log.string()}};
    return options;
}

} // namespace

TEST(SpawnPiped, StartsWithJustWhatItIsGiven) {
    TempDir dir("vantle-piped");
    auto folder = dir.path / "work";
    std::filesystem::create_directories(folder);
    auto log = dir.path / "log";
    auto options = fake(log);
    options.argv = {"fake-agent", "--acp", "two words"};
    options.environment["SECOND"] = "2";
    options.working_folder = folder.string();
    // Whatever is asked of the streams, all three are piped.
    options.stdin_mode = Stdio::Null;

    ::signal(SIGPIPE, SIG_IGN);
    int stray = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC on purpose
    auto piped = spawn_piped(options);
    ::close(stray);
    ASSERT_TRUE(piped) << piped.error().message;

    write_text(piped->stdin_pipe, "hello\n");
    // Closing the write end is what gives the child its end of input, which the wait below looks
    // for.
    piped->stdin_pipe.reset();
    auto seen = test_support::wait_for_log(log, [](const auto& l) { return l.eof; });
    EXPECT_EQ(seen.args, options.argv);
    EXPECT_EQ(seen.cwd, folder.string());
    auto env = seen.env;
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"FAKE_LOG=" + log.string(), "SECOND=2"}));
    // Both an open descriptor without O_CLOEXEC and an ignored SIGPIPE pass through exec. The
    // stray descriptor and the SIG_IGN set above would therefore show here unless the start undid
    // them.
    EXPECT_EQ(seen.fds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seen.sigpipe, "default");
    EXPECT_EQ(seen.stdin_lines, std::vector<std::string>{"hello"});

    // The end of its input does not stop this program, so it has to be killed. "end:-/9" means no
    // exit code and signal 9.
    ASSERT_TRUE(piped->child.kill());
    EXPECT_EQ(summary(all_events(piped->events)), std::vector<std::string>{"end:-/9"});
}

TEST(SpawnPiped, EventsArriveInOrderWithTheEndLast) {
    TempDir dir("vantle-piped");
    struct Case {
        std::string commands;
        std::vector<std::string> events;
    } cases[] = {
        {fake_command("fake/emit", R"({"data":")" + base::crypto::base64_encode("first out") + "\"}") +
             fake_command("fake/stderr", R"({"data":")" + base::crypto::base64_encode("then err") + "\"}") +
             fake_command("fake/exit", R"({"code":3})"),
         {"out:first out", "err:then err", "end:3/-"}},
        {fake_command("fake/exit", R"({"code":0})"), {"end:0/-"}},
    };
    for (const auto& c : cases) {
        auto piped = spawn_piped(fake(dir.path / "log"));
        ASSERT_TRUE(piped) << piped.error().message;
        write_text(piped->stdin_pipe, c.commands);
        EXPECT_EQ(summary(all_events(piped->events)), c.events) << c.commands;
        // There is no waiting here: once the channel has closed, the child must already have been
        // reaped.
        EXPECT_TRUE(piped->child.reaped());
    }
}

TEST(SpawnPiped, OutputWrittenJustBeforeTheExitComesBeforeTheEnd) {
    TempDir dir("vantle-piped");
    // With one repeated letter, swapped chunks would go unnoticed. Every seventh byte therefore
    // depends on its position: 'a' at 0, 'h' at 7, and 'c' at 28, since 28 % 26 is 2.
    std::string big(300'000, 'o');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    auto piped = spawn_piped(fake(dir.path / "log"));
    ASSERT_TRUE(piped) << piped.error().message;
    // In base64 the 300,000 bytes become 400,000 characters, more than a Linux pipe holds by
    // default, so this write finishes only as the child reads. The output is just as much too
    // large for its pipe, and must be drained while the child runs.
    write_text(piped->stdin_pipe,
               fake_command("fake/emit", R"({"data":")" + base::crypto::base64_encode(big) + "\"}") +
                   fake_command("fake/stderr", R"({"data":")" + base::crypto::base64_encode("bye") + "\"}") +
                   fake_command("fake/exit", R"({"code":0})"));
    // Chunks of the two streams may interleave (the pipes are read in turn); each stream's own
    // bytes come whole and in order, and the end comes last.
    auto events = all_events(piped->events);
    std::string out, err;
    // Stops before the last event, which is checked separately. Writing i + 1 < size() avoids
    // size() - 1, which would wrap around for an empty list.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        if (auto* o = std::get_if<event::Stdout>(&events[i]))
            out += o->bytes;
        else if (auto* e = std::get_if<event::Stderr>(&events[i]))
            err += e->bytes;
        else
            ADD_FAILURE() << "an event other than output before the end";
    }
    // EXPECT_EQ would print both large strings on a failure; this form reports just the size.
    EXPECT_TRUE(out == big) << out.size();
    EXPECT_EQ(err, "bye");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(summary({events.back()}), std::vector<std::string>{"end:0/-"});
}

TEST(SpawnPiped, AKillFromAnyHolderEndsItWithSignalNine) {
    TempDir dir("vantle-piped");
    auto piped = spawn_piped(fake(dir.path / "log"));
    ASSERT_TRUE(piped) << piped.error().message;
    // The copy stands for the same child. It is used from another thread, and the join makes sure
    // the kill was sent before the events are collected.
    ChildHandle other = piped->child;
    std::thread([other] { EXPECT_TRUE(other.kill()); }).join();
    EXPECT_EQ(summary(all_events(piped->events)), std::vector<std::string>{"end:-/9"});
    // After the reap nothing is sent, and a kill is no failure.
    EXPECT_TRUE(other.reaped());
    EXPECT_TRUE(other.kill());
    auto status = other.try_wait();
    // Two layers are checked: the outer one says that the call worked, the inner one that a status
    // is there. It can still be had after the reap.
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->signal, SIGKILL);
}

TEST(SpawnPiped, AProcessLeftHoldingTheOutputDoesNotKeepTheChannelOpen) {
    SpawnOptions options;
    options.program = "/bin/sh";
    // The background sleep inherits both output pipes, so they do not reach end of file when the
    // shell exits. The shell prints the sleep's process id first, so that the test can find it.
    options.argv = {"sh", "-c", "sleep 600 & echo $!; exit 0"};
    auto piped = spawn_piped(options);
    ASSERT_TRUE(piped) << piped.error().message;
    // The sleep holds stdout and stderr for ten minutes; the channel ends soon after the shell.
    auto events = summary(all_events(piped->events));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "end:0/-");
    ASSERT_EQ(events[0].substr(0, 4), "out:");
    // Skips "out:" and reads the number; stoi stops at the newline that echo added.
    pid_t sleeper = std::stoi(events[0].substr(4));
    // The sleep must still be alive, which shows that the channel ended because the shell did and
    // not because the pipes were closed by a kill.
    EXPECT_FALSE(process_gone(sleeper));
    ::kill(sleeper, SIGKILL);
}

TEST(SpawnPiped, DroppingTheInputGivesEndOfFileAndKeepsItRunning) {
    TempDir dir("vantle-piped");
    auto log = dir.path / "log";
    auto piped = spawn_piped(fake(log));
    ASSERT_TRUE(piped) << piped.error().message;
    piped->stdin_pipe.reset();
    // The log proves that the child has seen the end of its input. Without this wait, finding it
    // still running would prove nothing.
    test_support::wait_for_log(log, [](const auto& l) { return l.eof; });
    EXPECT_FALSE(piped->child.reaped());
    // Empty means that the channel is open with nothing queued, while Closed would mean that the
    // run is over.
    EXPECT_EQ(piped->events.try_recv().error().kind, base::runtime::RecvError::Empty);
    ASSERT_TRUE(piped->child.kill());
    EXPECT_EQ(summary(all_events(piped->events)), std::vector<std::string>{"end:-/9"});
}

TEST(SpawnPiped, StartFailureIsSpawnsError) {
    SpawnOptions missing;
    missing.program = "/nonexistent/program";
    auto piped = spawn_piped(missing);
    // A program that cannot be started must come back as an error of the call itself, not as a
    // child that ends at once.
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().message, "No such file or directory (os error 2)");
}
