#pragma once
// The input writer of a hosted program: one plain thread per program that alone writes the
// program's standard input, one request after another, in the order they were sent. A write
// into a pipe blocks for as long as the program does not read, so it happens only there: no
// task of the runtime and no lock of the registry ever waits on a program's pipe.
//
// Everything that reaches a program's standard input goes through write_line_to_program.
//
// The slot holds the program's input (its shared child handle and the write end of its
// standard-input pipe) and is shared by the writer thread, the program's registry entry and
// whoever stops the program. Once the input is taken out (the program was stopped) it never
// comes back; when the last share goes with the input still inside, the pipe is closed, so the
// program sees the end of its input, and the program is not killed.

#include "base/error.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantle::host {

inline constexpr const char* program_stopped_message = "The program has stopped.";

// What process creation gives for a spawned program's input.
struct InputHandle {
    base::process::ChildHandle child;
    base::UniqueFd stdin_pipe; // the write end, blocking

    // Kills the program with signal 9 (nothing is sent once it has been reaped), then closes
    // the pipe. A failure of the kill is ignored: the program is gone or going either way.
    void stop() &&;
};

struct InputSlot {
    std::mutex mutex;
    std::optional<InputHandle> input; // empty once the input is gone
};

// Success, or the failure.
using WriteOutcome = base::Result<void>;

enum class StopOnFailure : bool { No, Yes };

struct InputRequest {
    std::string bytes; // written unchanged: one or more whole lines, each ending in a line feed
    StopOnFailure stop_on_failure = StopOnFailure::No;
    base::runtime::oneshot::Sender<WriteOutcome> reply;
};

// The sending end of a program's request channel: unbounded, never blocks, any number of
// senders. The program's registry entry owns it.
using InputWriter = base::runtime::mpsc::Sender<InputRequest>;

struct StdinWriter {
    InputWriter writer;
    std::shared_ptr<InputSlot> slot;
};

// Puts the input in a new slot and starts the writer thread (detached, default stack, no name)
// over it. When the thread cannot be started the program is stopped and the failure returned.
base::Result<StdinWriter> spawn_stdin_writer(InputHandle input);

// The writer thread's body: writes each request whole, in order, until every sender is gone.
void stdin_writer_loop(base::runtime::mpsc::Receiver<InputRequest> requests, std::shared_ptr<InputSlot> slot);

// The thread's entry: runs the loop, then lets go of the channel and of its share of the slot.
// A panic in the loop ends only this thread.
void stdin_writer_thread_entry(base::runtime::mpsc::Receiver<InputRequest> requests,
                               std::shared_ptr<InputSlot> slot);

// Hands `bytes` to the program's writer and returns where the outcome will arrive; never
// waits. Empty bytes succeed at once without reaching the writer; a writer that is gone answers
// program_stopped_message at once. With StopOnFailure::Yes a failed write also stops the
// program. A receiver that yields nothing (its request was dropped unanswered) means the
// program has stopped as well.
base::runtime::oneshot::Receiver<WriteOutcome>
write_line_to_program(const InputWriter& writer, std::string bytes, StopOnFailure stop_on_failure);

} // namespace vantle::host
