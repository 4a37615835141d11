// The input writer against real children: fake-program, and cat behind a sleeping shell.

#include "host/input_writer.hpp"
#include "support/fake_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vantle::host;
using namespace std::chrono_literals;
using base::process::ProcessEvent;
using test_support::fake_command;
using test_support::TempDir;

namespace {

// The outcome of one write, or "no outcome" when the reply never came within the watchdog.
std::string outcome_of(base::runtime::oneshot::Receiver<WriteOutcome> reply) {
    auto outcome = reply.recv_for(30s);
    if (!outcome)
        return outcome.error().kind == base::runtime::RecvError::Closed ? "closed" : "no outcome";
    return *outcome ? "ok" : outcome->error().message;
}

// A started program with its writer; the program is killed when the test ends.
struct Program {
    base::process::ChildHandle child;
    base::runtime::mpsc::Receiver<ProcessEvent> events;
    std::optional<StdinWriter> writer;

    explicit Program(base::process::SpawnOptions options)
        : Program(base::process::spawn_piped(std::move(options)).value()) {}
    explicit Program(base::process::PipedChild piped) : child(piped.child), events(std::move(piped.events)) {
        auto started = spawn_stdin_writer(InputHandle{std::move(piped.child), std::move(piped.stdin_pipe)});
        EXPECT_TRUE(started) << started.error().message;
        writer = std::move(*started);
    }
    ~Program() { (void)child.kill(); }

    std::string write(std::string bytes, StopOnFailure stop = StopOnFailure::No) {
        return outcome_of(write_line_to_program(writer->writer, std::move(bytes), stop));
    }

    // The end of the program: "code/signal" with '-' for none, or "none" after the watchdog.
    std::string end() {
        for (;;) {
            auto next = events.recv_for(30s);
            if (!next)
                return "none";
            if (auto* t = std::get_if<base::process::event::Terminated>(&*next))
                return (t->code ? std::to_string(*t->code) : "-") + "/" +
                       (t->signal ? std::to_string(*t->signal) : "-");
        }
    }
};

base::process::SpawnOptions fake(const std::filesystem::path& log) {
    base::process::SpawnOptions options;
    options.program = test_support::fake_program();
    options.clear_environment = true;
    options.environment = {{"FAKE_LOG", log.string()}};
    return options;
}

} // namespace

TEST(InputWriter, WritesArriveWholeAndInOrderEvenPastAFullPipe) {
    TempDir dir("vantle-writer");
    auto out = dir.path / "out";
    base::process::SpawnOptions options;
    options.program = "/bin/sh";
    // A slow reader: the first write fills the pipe long before cat starts reading.
    options.argv = {"sh", "-c", "sleep 1; exec cat > '" + out.string() + "'"};
    Program program(options);

    std::string first(4 * 1024 * 1024, 'a');
    for (size_t i = 0; i < first.size(); i += 4096)
        first[i] = '\n';
    first.back() = '\n';
    auto first_reply = write_line_to_program(program.writer->writer, first, StopOnFailure::No);
    auto second_reply = write_line_to_program(program.writer->writer, "second\n", StopOnFailure::No);
    EXPECT_EQ(outcome_of(std::move(first_reply)), "ok");
    EXPECT_EQ(outcome_of(std::move(second_reply)), "ok");

    // The last holder lets go: cat reads the end of its input and ends.
    program.writer.reset();
    EXPECT_EQ(program.end(), "0/-");
    std::ifstream in(out, std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_TRUE(written.str() == first + "second\n") << written.str().size();
}

TEST(InputWriter, AfterTheProgramClosedItsInputOnlyOwnAnswersStopIt) {
    TempDir dir("vantle-writer");
    auto log = dir.path / "log";
    Program program(fake(log));
    ASSERT_EQ(program.write(fake_command("fake/close_stdin")), "ok");
    test_support::wait_for_log(log, [](const auto& l) { return l.stdin_closed; });

    // An editor message fails with the system's text, and the program runs on.
    EXPECT_EQ(program.write("{\"id\":1}\n"), "Broken pipe (os error 32)");
    EXPECT_FALSE(program.child.reaped());
    EXPECT_EQ(program.events.try_recv().error().kind, base::runtime::RecvError::Empty);
    {
        std::lock_guard lock(program.writer->slot->mutex);
        EXPECT_TRUE(program.writer->slot->input.has_value());
    }

    // One of the host's own answers fails the same way and ends the program with signal 9.
    EXPECT_EQ(program.write("{\"id\":2}\n", StopOnFailure::Yes), "Broken pipe (os error 32)");
    EXPECT_EQ(program.end(), "-/9");
    {
        std::lock_guard lock(program.writer->slot->mutex);
        EXPECT_FALSE(program.writer->slot->input.has_value());
    }

    // From now on nothing is written.
    for (auto stop : {StopOnFailure::No, StopOnFailure::Yes})
        EXPECT_EQ(program.write("{\"id\":3}\n", stop), "The program has stopped.");
}

TEST(InputWriter, EmptyBytesSucceedWithoutWriting) {
    TempDir dir("vantle-writer");
    auto log = dir.path / "log";
    Program program(fake(log));
    EXPECT_EQ(program.write(""), "ok");
    EXPECT_EQ(program.write("line\n"), "ok");
    // The last holder's release closes the input; the program is not killed for it.
    program.writer.reset();
    auto seen = test_support::wait_for_log(log, [](const auto& l) { return l.eof; });
    EXPECT_EQ(seen.stdin_lines, std::vector<std::string>{"line"});
    EXPECT_FALSE(program.child.reaped());
}

TEST(InputWriter, AStoppedInputAnswersWithoutWriting) {
    TempDir dir("vantle-writer");
    auto log = dir.path / "log";
    Program program(fake(log));
    EXPECT_EQ(program.write("before\n"), "ok");
    test_support::wait_for_log(log, [](const auto& l) { return !l.stdin_lines.empty(); });
    {
        // As the stop operation does: take the input out and stop the program through it.
        std::lock_guard lock(program.writer->slot->mutex);
        ASSERT_TRUE(program.writer->slot->input);
        InputHandle input = std::move(*program.writer->slot->input);
        program.writer->slot->input.reset();
        std::move(input).stop();
    }
    EXPECT_EQ(program.end(), "-/9");
    EXPECT_EQ(program.write("after\n"), "The program has stopped.");
    EXPECT_EQ(test_support::read_fake_log(log).stdin_lines, std::vector<std::string>{"before"});
}

TEST(InputWriter, AWriterThatIsGoneAnswersAtOnce) {
    auto [writer, requests] = base::runtime::mpsc::channel<InputRequest>();
    { auto gone = std::move(requests); }
    EXPECT_EQ(outcome_of(write_line_to_program(writer, "a\n", StopOnFailure::No)),
              "The program has stopped.");
    EXPECT_EQ(outcome_of(write_line_to_program(writer, "", StopOnFailure::No)), "ok");
}

TEST(InputWriter, TheThreadEndsWithItsLastSender) {
    // The loop run on this thread: it returns once every sender is gone and every request
    // sent before is answered.
    TempDir dir("vantle-writer");
    auto log = dir.path / "log";
    auto piped = base::process::spawn_piped(fake(log));
    ASSERT_TRUE(piped) << piped.error().message;
    base::process::ChildHandle child = piped->child;
    auto slot = std::make_shared<InputSlot>();
    slot->input.emplace(InputHandle{piped->child, std::move(piped->stdin_pipe)});
    auto [writer, requests] = base::runtime::mpsc::channel<InputRequest>();
    auto first = write_line_to_program(writer, "one\n", StopOnFailure::No);
    auto second = write_line_to_program(writer, "two\n", StopOnFailure::No);
    { auto last = std::move(writer); }
    stdin_writer_thread_entry(std::move(requests), slot);
    EXPECT_EQ(outcome_of(std::move(first)), "ok");
    EXPECT_EQ(outcome_of(std::move(second)), "ok");
    EXPECT_EQ(slot.use_count(), 1);
    slot.reset();
    auto seen = test_support::wait_for_log(log, [](const auto& l) { return l.eof; });
    EXPECT_EQ(seen.stdin_lines, (std::vector<std::string>{"one", "two"}));
    (void)child.kill();
}
