#pragma once
// Child processes. A child is started as posix_spawn would (clone with a shared address space,
// the parent waiting until the exec), with each standard stream inherited,
// sent to the null device or piped, environment variables set or removed, an optional working
// folder and optionally a process group or a session of its own. The parent keeps a process fd (pidfd) for
// the child's whole life: waiting and signalling go through it, so a signal can never reach an
// unrelated process that took over the number of a child already reaped. Children are reaped
// only one by one through their own fd; nothing here calls waitpid(-1).
//
// Every descriptor the child does not declare is closed in it, and the child starts with the
// default disposition of SIGPIPE and an empty signal mask, whatever the parent has. When start-up
// raised the descriptor limit (raise_descriptor_limit), the child gets the original one back.
//
// Above the single child sit three ways of running one: run_collect (run to the end or to a
// deadline, keeping what it writes), spawn_detached (started and forgotten, reaped by one
// reaper thread), and spawn_piped (three pipes, a shared handle any thread may kill through,
// and its output and end as an ordered stream of events read by a thread of its own).

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/unique_handle.hpp"

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace base::process {

enum class Stdio { Inherit, Null, Pipe };

// Parent: the child stays in our process group. Own: a group of its own (setpgid). Session: a
// session of its own (setsid), which also makes it the leader of a new group and detaches it
// from our controlling terminal.
enum class ProcessGroup { Parent, Own, Session };

struct SpawnOptions {
    std::string program;           // the file to execute: a path, never looked up in PATH
    std::vector<std::string> argv; // argv[0] included; empty means {program}
    std::optional<std::string> working_folder;
    // nullopt removes the variable; a value sets it. The rest of the parent's environment is
    // inherited unless `clear_environment` is set.
    std::map<std::string, std::optional<std::string>> environment;
    bool clear_environment = false;
    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    ProcessGroup group = ProcessGroup::Parent;
    // A signal the child gets when we end, a crash included (0: none). The kernel ties it to the
    // thread that started the child, so such children are started from one thread that lives
    // as long as the process. A setuid program loses it at its exec.
    int parent_death_signal = 0;
};

// How a child ended.
struct ExitStatus {
    std::optional<int> code; // set when it exited
    int signal = 0;          // set when a signal ended it
    bool core_dumped = false;

    bool success() const { return code == 0; }
    // "exit status: 1", or "signal: 9 (SIGKILL)" with " (core dumped)" when a core was written.
    std::string describe() const;
};

// A started child. Moving is allowed; copying is not. When it goes away without having been
// reaped, it is killed (with its process group when it has one) and reaped, so no zombie stays.
class Child {
  public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_pid; }
    // True for ProcessGroup::Own and ProcessGroup::Session.
    bool has_own_group() const { return m_own_group; }
    // The parent's ends of the piped streams (invalid when not piped), set non-blocking.
    // Taking one moves it out of the child.
    UniqueFd& stdin_pipe() { return m_stdin; }
    UniqueFd& stdout_pipe() { return m_stdout; }
    UniqueFd& stderr_pipe() { return m_stderr; }
    // The process fd (invalid when the kernel has none): readable once the child has ended.
    int pidfd() const { return m_pidfd.get(); }

    // Reaps the child when it has ended; nothing when it still runs. After a reap the status
    // is remembered and returned again.
    Result<std::optional<ExitStatus>> try_wait();
    // The same, but a child with a group of its own that has ended first has what is left of its
    // group killed, while its unreaped pid still holds the group's number.
    Result<std::optional<ExitStatus>> try_wait_ending_group();
    // Waits up to `timeout` for the end.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
    Result<ExitStatus> wait();

    // Signals the child through its process fd. A child already reaped gets nothing.
    Result<void> signal(int sig = SIGKILL);
    // Signals the child's whole process group (its own group only; otherwise just the child).
    // Safe because the group's number is the unreaped child's own pid, which cannot be reused.
    Result<void> signal_group(int sig = SIGKILL);

    bool reaped() const { return m_status.has_value(); }

  private:
    friend Result<Child> spawn(const SpawnOptions&);
    friend Result<pid_t> spawn_detached(SpawnOptions);
    Child() = default;
    void kill_and_reap();
    // Gives up the child without killing it: its pid and process fd, for the reaper.
    std::pair<pid_t, UniqueFd> release();

    pid_t m_pid = -1;
    UniqueFd m_pidfd;
    UniqueFd m_stdin, m_stdout, m_stderr;
    bool m_own_group = false;
    std::optional<ExitStatus> m_status;
};

// Starts a child. A failure to start (program missing, not executable, working folder
// missing) is an error carrying the system's description of the errno.
Result<Child> spawn(const SpawnOptions& options);

// What a child wrote and how it ended.
struct Collected {
    std::string out; // at most `limit` bytes of its standard output
    std::string err; // at most `limit` bytes of its standard error
    ExitStatus status;
    bool timed_out = false; // killed at the deadline (status is then the kill's)
};

// Runs a child to its end, at most for `deadline`. Its standard output and error are piped and
// read while it runs (at most `limit` bytes of each kept; the rest read and dropped, so the
// child never stalls on a full pipe); a piped standard input is closed at once. It runs in a
// process group of its own (ProcessGroup::Parent is taken as Own): at the deadline the whole
// group is killed and the child reaped. Once the child has ended, what the pipes hold is read
// without waiting for their end, since a process it left behind may hold them open for ever.
// A failure to start is the error of spawn().
Result<Collected> run_collect(SpawnOptions options, std::chrono::milliseconds deadline, size_t limit);

// The same for a child already started, reading whichever of its standard output and error
// are piped. Errors are those of waiting for it: the system could not tell whether it ended.
Result<Collected> collect(Child& child, std::chrono::milliseconds deadline, size_t limit);

// Starts a child and lets it go: every standard stream on /dev/null and a session of its own,
// so it outlives us and is never killed by us. The one reaper thread of this process reaps it
// when it ends, so it leaves no zombie. Gives its pid, for information only: it must never be
// signalled, since it may already be reaped and its number reused.
Result<pid_t> spawn_detached(SpawnOptions options);

// A child shared between threads. Any holder may kill it; the holder that reaps it (the reader
// thread of spawn_piped) takes the status, and after the reap no signal is ever sent. Dropping
// the last share of a child not yet reaped kills and reaps it, as Child does.
class ChildHandle {
  public:
    explicit ChildHandle(Child child);

    pid_t pid() const { return m_pid; }
    // The process fd (-1 when the kernel gave none); valid while any share lives.
    int pidfd() const { return m_pidfd; }

    // Signal 9 to the child (to its group first when it has its own); nothing once reaped.
    Result<void> kill() const;
    // Reaps the child when it has ended; see Child::try_wait.
    Result<std::optional<ExitStatus>> try_wait() const;
    // See Child::try_wait_ending_group.
    Result<std::optional<ExitStatus>> try_wait_ending_group() const;
    bool reaped() const;

  private:
    struct Shared {
        explicit Shared(Child c) : child(std::move(c)) {}
        std::mutex mutex;
        Child child;
    };
    std::shared_ptr<Shared> m_shared;
    pid_t m_pid;
    int m_pidfd;
};

// What spawn_piped reports, in the order it happened.
namespace event {
struct Stdout {
    std::string bytes; // one read, never empty
};
struct Stderr {
    std::string bytes; // one read, never empty
};
struct Error {
    std::string text; // a read or a wait failed: the system's text
};
struct Terminated {
    std::optional<int> code;   // its exit code, when it exited
    std::optional<int> signal; // the signal that ended it, when one did
};
} // namespace event
using ProcessEvent = std::variant<event::Stdout, event::Stderr, event::Error, event::Terminated>;

inline constexpr size_t piped_read_ahead = 16;

struct PipedChild {
    ChildHandle child;
    // The write end of its standard input, blocking. Dropping it gives the child end of file.
    UniqueFd stdin_pipe;
    // Output chunks as they are read, then Terminated last; the channel then ends. The reader
    // reads at most `piped_read_ahead` chunks ahead of the receiver, then waits for it, so a
    // child that writes faster than its output is used is held back by its pipe.
    runtime::mpsc::Receiver<ProcessEvent> events;
};

// Starts a child with all three standard streams piped (whatever `options` says of them) and
// one reader thread that polls its standard output, standard error and process fd. A child with
// a group of its own takes its group with it: when it ends, what is left in the group is killed
// before the child is reaped. Output
// written before the child ended is reported before Terminated. Once the child is reaped, the
// reader goes on reading for at most two seconds (a process it left behind may hold the pipes
// open for ever), then reports Terminated and ends the channel. The reader holds a share of
// the child until then, so dropping every other share does not kill a running child.
Result<PipedChild> spawn_piped(SpawnOptions options);

// Raises this process's soft limit of open descriptors to its hard limit, once, and remembers
// the soft limit it had: every child started afterwards gets that one back, since programs
// written for the usual limit may not cope with a larger one (select(), loops over every
// descriptor number).
void raise_descriptor_limit();

// Ignores SIGPIPE in this process, so a write to a pipe whose reader has gone fails with EPIPE
// instead of ending the program. Called by spawn(); start-up may call it earlier. Idempotent.
void ignore_sigpipe();

// Reads what a non-blocking fd holds now, appending at most until `out` reaches `limit`
// bytes (bytes beyond it are read and dropped, so the writer never stalls). Returns true at
// end of file, false when nothing more is available for now.
Result<bool> read_available(int fd, std::string& out, size_t limit = SIZE_MAX);

// The system's description of an errno: "No such file or directory (os error 2)".
std::string os_error_text(int err);

} // namespace base::process
