#pragma once
// Child processes. A child is started with posix_spawn, with each standard stream inherited,
// sent to the null device or piped, environment variables set or removed, an optional working
// folder and an optional process group of its own. The parent keeps a process fd (pidfd) for
// the child's whole life: waiting and signalling go through it, so a signal can never reach an
// unrelated process that took over the number of a child already reaped. Children are reaped
// only one by one through their own fd; nothing here calls waitpid(-1).
//
// Every descriptor the child does not declare is closed in it, and the child starts with the
// default disposition of SIGPIPE and an empty signal mask, whatever the parent has.

#include "base/error.hpp"
#include "base/unique_fd.hpp"

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace base::process {

enum class Stdio { Inherit, Null, Pipe };

enum class ProcessGroup { Parent, Own };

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
    Child() = default;
    void kill_and_reap();

    pid_t m_pid = -1;
    UniqueFd m_pidfd;
    UniqueFd m_stdin, m_stdout, m_stderr;
    bool m_own_group = false;
    std::optional<ExitStatus> m_status;
};

// Starts a child. A failure to start (program missing, not executable, working folder
// missing) is an error carrying the system's description of the errno.
Result<Child> spawn(const SpawnOptions& options);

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
