/*
 * Feeds a program's stdin from a thread of its own, so that a program slow to read blocks that
 * thread and not the code queuing the bytes. Requests pass through a channel and are written one
 * at a time, each with a one-shot reply for its outcome. The thread and whoever kills the program
 * share a slot holding the pipe and child handle; taking the handle out marks the input as
 * stopped. Callers must be ready for a reply that never comes, which also means a stopped program.
 */
#include "host/input_writer.hpp"

#include "base/panic.hpp"

#include <cerrno>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vantle::host {

namespace {

// Writes every byte, blocking as long as the program does not read.
WriteOutcome write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A write may take only part: of 10 bytes with 4 taken, the loop goes on with the last 6.
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            return base::fail("The program took none of the input.");
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A pipe left non-blocking: wait until it takes more.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            // The poll result is not looked at, since a broken pipe shows up as an error of the
            // next write.
            continue;
        }
        // Saved first, because making the error text could change errno.
        int err = errno;
        return std::unexpected(base::Error{base::process::os_error_text(err), err});
    }
    return {};
}

} // namespace

// Kills before closing the pipe, so the program is not first given an end of input to act on.
void InputHandle::stop() && {
    (void)child.kill();
    stdin_pipe.reset();
}

void stdin_writer_loop(base::runtime::mpsc::Receiver<InputRequest> requests,
                       std::shared_ptr<InputSlot> slot) {
    // Ends once the senders are gone and the queue is empty.
    while (auto request = requests.recv()) {
        WriteOutcome outcome;
        {
            // Held for the whole write, so a killer that finds it locked must go through the child
            // handle instead.
            std::lock_guard lock(slot->mutex);
            if (!slot->input) {
                outcome = base::fail(program_stopped_message);
            } else {
                outcome = write_all(slot->input->stdin_pipe.get(), request->bytes);
                // With No, the failure is only reported and the slot stays filled for later
                // requests.
                if (!outcome && request->stop_on_failure == StopOnFailure::Yes) {
                    InputHandle input = std::move(*slot->input);
                    slot->input.reset();
                    std::move(input).stop();
                }
            }
        }
        // Sent after the slot lock is released, so a woken caller does not meet it still held by
        // this request.
        request->reply.send(std::move(outcome));
    }
}

void stdin_writer_thread_entry(base::runtime::mpsc::Receiver<InputRequest> requests,
                               std::shared_ptr<InputSlot> slot) {
    // An exception leaving a thread's function would end the whole application.
    try {
        stdin_writer_loop(std::move(requests), std::move(slot));
    } catch (const base::PanicError&) {
        // Recorded where it was raised; the program's writer is gone, the application stays.
    } catch (const std::exception& e) {
        base::record_panic(e.what(), "");
    }
}

base::Result<StdinWriter> spawn_stdin_writer(InputHandle input) {
    auto slot = std::make_shared<InputSlot>();
    slot->input.emplace(std::move(input));
    auto [writer, requests] = base::runtime::mpsc::channel<InputRequest>();
    try {
        // The thread gets its own share of the slot and is detached; nobody joins it.
        std::thread(stdin_writer_thread_entry, std::move(requests), slot).detach();
    } catch (const std::system_error& e) {
        std::lock_guard lock(slot->mutex);
        // Without a writer thread the program could never be fed, so it is stopped before the
        // error is returned.
        if (slot->input) {
            InputHandle taken = std::move(*slot->input);
            slot->input.reset();
            std::move(taken).stop();
        }
        return std::unexpected(base::Error{
            std::string("Couldn't start the program's input writer: ") + e.what(), e.code().value()});
    }
    return StdinWriter{std::move(writer), std::move(slot)};
}

base::runtime::oneshot::Receiver<WriteOutcome>
write_line_to_program(const InputWriter& writer, std::string bytes, StopOnFailure stop_on_failure) {
    auto [reply, outcome] = base::runtime::oneshot::channel<WriteOutcome>();
    // Nothing to write counts as success, even when the program has already stopped.
    if (bytes.empty()) {
        reply.send(WriteOutcome{});
        return std::move(outcome);
    }
    if (writer.receiver_gone()) {
        reply.send(base::fail(program_stopped_message));
        return std::move(outcome);
    }
    // Should the writer go between the look above and this send, the request is dropped with
    // its reply unanswered, which the receiver reads as a stopped program too.
    writer.send(InputRequest{std::move(bytes), stop_on_failure, std::move(reply)});
    return std::move(outcome);
}

} // namespace vantle::host
