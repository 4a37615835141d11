#include "base/process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace base::process {

namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

ExitStatus status_from(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else {
        status.signal = info.si_status;
        status.core_dumped = info.si_code == CLD_DUMPED;
    }
    return status;
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGILL:
        return "SIGILL";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGKILL:
        return "SIGKILL";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGUSR2:
        return "SIGUSR2";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGALRM:
        return "SIGALRM";
    case SIGTERM:
        return "SIGTERM";
    case SIGSTKFLT:
        return "SIGSTKFLT";
    case SIGCHLD:
        return "SIGCHLD";
    case SIGCONT:
        return "SIGCONT";
    case SIGSTOP:
        return "SIGSTOP";
    case SIGTSTP:
        return "SIGTSTP";
    case SIGTTIN:
        return "SIGTTIN";
    case SIGTTOU:
        return "SIGTTOU";
    case SIGURG:
        return "SIGURG";
    case SIGXCPU:
        return "SIGXCPU";
    case SIGXFSZ:
        return "SIGXFSZ";
    case SIGVTALRM:
        return "SIGVTALRM";
    case SIGPROF:
        return "SIGPROF";
    case SIGWINCH:
        return "SIGWINCH";
    case SIGIO:
        return "SIGIO";
    case SIGPWR:
        return "SIGPWR";
    case SIGSYS:
        return "SIGSYS";
    default:
        return nullptr;
    }
}

// The parent's environment with the requested edits, as "NAME=value" strings.
std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::vector<std::string> result;
    if (!options.clear_environment) {
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            auto eq = text.find('=');
            std::string name(text.substr(0, eq));
            if (!options.environment.contains(name))
                result.emplace_back(text);
        }
    }
    for (const auto& [name, value] : options.environment)
        if (value)
            result.push_back(name + "=" + *value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// What the new child does with one standard stream before it runs the program.
struct ChildStream {
    Stdio mode = Stdio::Inherit;
    int child_end = -1; // for Pipe: our pipe's other end, duplicated onto the stream
};

// Sets up one standard stream; `parent_end` receives our end of a pipe.
Result<void> plan_stream(Stdio mode, int target, UniqueFd& parent_end, UniqueFd& child_end,
                         ChildStream& stream) {
    stream.mode = mode;
    if (mode != Stdio::Pipe)
        return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(Error{os_error_text(errno), errno});
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    if (target == 0) {
        parent_end = std::move(write_end);
        child_end = std::move(read_end);
    } else {
        parent_end = std::move(read_end);
        child_end = std::move(write_end);
    }
    ::fcntl(parent_end.get(), F_SETFL, ::fcntl(parent_end.get(), F_GETFL) | O_NONBLOCK);
    stream.child_end = child_end.get();
    return {};
}

// The soft descriptor limit the process started with, when start-up raised it: children get it
// back. -1 while it was never raised.
std::atomic<long long> original_descriptor_limit{-1};

// Everything the new child needs, prepared before it exists: between the clone and the exec it
// shares our memory and may only make system calls, never allocate or lock.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    ChildStream streams[3];
    const char* working_folder = nullptr;
    ProcessGroup group = ProcessGroup::Parent;
    int parent_death_signal = 0;
    pid_t parent = 0;
    bool restore_limit = false;
    rlimit descriptor_limit{};
    // Set by the child when a step fails; stays 0 once the program runs.
    int error = 0;
};

[[noreturn]] void child_failed(ChildPlan& plan, int err) {
    plan.error = err ? err : EIO;
    ::_exit(127);
}

// The child, between the clone and the exec. Every signal arrives blocked (the parent blocked
// them all around the clone): a handler of ours must never run here, on shared memory.
int child_main(void* argument) {
    auto& plan = *static_cast<ChildPlan*>(argument);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &action) != 0)
            continue;
        // Handlers go back to the default (the exec would do so anyway); what is ignored stays
        // ignored, except SIGPIPE, which programs expect to end them.
        if (action.sa_handler == SIG_DFL || (action.sa_handler == SIG_IGN && sig != SIGPIPE))
            continue;
        struct sigaction fresh {};
        fresh.sa_handler = SIG_DFL;
        ::sigaction(sig, &fresh, nullptr);
    }
    if (plan.group == ProcessGroup::Own && ::setpgid(0, 0) != 0)
        child_failed(plan, errno);
    if (plan.group == ProcessGroup::Session && ::setsid() < 0)
        child_failed(plan, errno);
    if (plan.parent_death_signal) {
        if (::prctl(PR_SET_PDEATHSIG, plan.parent_death_signal) != 0)
            child_failed(plan, errno);
        // The parent may have died before the signal was asked for.
        if (::getppid() != plan.parent)
            child_failed(plan, ESRCH);
    }
    for (int target = 0; target < 3; ++target) {
        const ChildStream& stream = plan.streams[target];
        if (stream.mode == Stdio::Null) {
            int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
            if (fd < 0)
                child_failed(plan, errno);
            if (fd != target) {
                if (::dup2(fd, target) < 0)
                    child_failed(plan, errno);
                ::close(fd);
            }
        } else if (stream.mode == Stdio::Pipe) {
            // dup2 onto itself would keep the close-on-exec flag.
            int done =
                stream.child_end == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(stream.child_end, target);
            if (done < 0)
                child_failed(plan, errno);
        }
    }
    if (plan.working_folder && ::chdir(plan.working_folder) != 0)
        child_failed(plan, errno);
    // Descriptors other threads opened without O_CLOEXEC must not leak into the child.
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        for (rlim_t fd = 3; fd < limit.rlim_cur && fd < (1u << 20); ++fd)
            ::close(static_cast<int>(fd));
    }
    if (plan.restore_limit)
        ::setrlimit(RLIMIT_NOFILE, &plan.descriptor_limit);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    child_failed(plan, errno);
}

// Starts the child and waits until it has run the program or failed to. clone with CLONE_VM
// and CLONE_VFORK, as posix_spawn does, so a large parent is not copied; unlike posix_spawn it
// can ask for a parent-death signal and give the descriptor limit back.
Result<pid_t> start_child(ChildPlan& plan) {
    constexpr size_t stack_size = 256 * 1024;
    void* stack =
        ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return std::unexpected(Error{os_error_text(errno), errno});
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    plan.parent = ::getpid();
    plan.error = 0;
    pid_t pid =
        ::clone(child_main, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, stack_size);
    if (pid < 0)
        return std::unexpected(Error{os_error_text(clone_error), clone_error});
    if (int err = plan.error) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(Error{os_error_text(err), err});
    }
    return pid;
}

// The kernel sends the parent-death signal when the THREAD that started the child ends, not
// the process: children that ask for it are started from this one thread, which lives as long
// as the process, so that an idle pool thread going away never ends them.
class DeathSignalStarter {
  public:
    static DeathSignalStarter& instance() {
        // Never destroyed: the thread runs until the process exits, and its children then get
        // their signal. A forked copy of this process has no such thread: it makes its own.
        static std::once_flag once;
        std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { current = nullptr; }); });
        DeathSignalStarter* starter = current.load();
        if (!starter) {
            auto* made = new DeathSignalStarter();
            if (current.compare_exchange_strong(starter, made))
                starter = made;
            else
                delete made;
        }
        return *starter;
    }

    Result<pid_t> start(ChildPlan& plan) {
        std::unique_lock lock(m_mutex);
        if (!m_thread_started) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error& e) {
                return std::unexpected(
                    Error{std::string("Couldn't start the program starter: ") + e.what(), e.code().value()});
            }
            m_thread_started = true;
        }
        Job job{&plan};
        m_jobs.push_back(&job);
        m_wake.notify_all();
        m_done.wait(lock, [&] { return job.result.has_value(); });
        return std::move(*job.result);
    }

  private:
    struct Job {
        ChildPlan* plan;
        std::optional<Result<pid_t>> result;
    };

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_jobs.empty(); });
            Job* job = m_jobs.front();
            m_jobs.pop_front();
            lock.unlock();
            auto started = start_child(*job->plan);
            lock.lock();
            job->result.emplace(std::move(started));
            m_done.notify_all();
        }
    }

    static inline std::atomic<DeathSignalStarter*> current{nullptr};

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<Job*> m_jobs;
    bool m_thread_started = false;
};

} // namespace

std::string os_error_text(int err) {
    char buffer[256];
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string ExitStatus::describe() const {
    if (code)
        return "exit status: " + std::to_string(*code);
    std::string text = "signal: " + std::to_string(signal);
    if (const char* name = signal_name(signal))
        text += std::string(" (") + name + ")";
    if (core_dumped)
        text += " (core dumped)";
    return text;
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Result<bool> read_available(int fd, std::string& out, size_t limit) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            size_t room = out.size() < limit ? limit - out.size() : 0;
            out.append(buffer, std::min(room, static_cast<size_t>(n)));
            continue;
        }
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        return std::unexpected(Error{os_error_text(errno), errno});
    }
}

Result<Child> spawn(const SpawnOptions& options) {
    ignore_sigpipe();

    Child child;
    ChildPlan plan;
    UniqueFd child_in, child_out, child_err;
    TRY(plan_stream(options.stdin_mode, 0, child.m_stdin, child_in, plan.streams[0]));
    TRY(plan_stream(options.stdout_mode, 1, child.m_stdout, child_out, plan.streams[1]));
    TRY(plan_stream(options.stderr_mode, 2, child.m_stderr, child_err, plan.streams[2]));

    std::vector<std::string> argv =
        options.argv.empty() ? std::vector<std::string>{options.program} : options.argv;
    std::vector<std::string> envp = child_environment(options);
    auto argv_pointers = pointers(argv);
    auto envp_pointers = pointers(envp);
    plan.program = options.program.c_str();
    plan.argv = argv_pointers.data();
    plan.envp = envp_pointers.data();
    plan.working_folder = options.working_folder ? options.working_folder->c_str() : nullptr;
    plan.group = options.group;
    plan.parent_death_signal = options.parent_death_signal;
    if (long long original = original_descriptor_limit.load(); original >= 0) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            plan.restore_limit = true;
            plan.descriptor_limit = {std::min<rlim_t>(static_cast<rlim_t>(original), limit.rlim_max),
                                     limit.rlim_max};
        }
    }

    pid_t pid =
        TRY(options.parent_death_signal ? DeathSignalStarter::instance().start(plan) : start_child(plan));
    child.m_pid = pid;
    child.m_own_group = options.group != ProcessGroup::Parent;
    // The child cannot have been reaped yet (only this object reaps it), so the pid is still
    // ours even if it has already ended.
    child.m_pidfd.reset(pidfd_open(pid));
    return child;
}

void raise_descriptor_limit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
            return;
        rlim_t original = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            original_descriptor_limit.store(static_cast<long long>(original));
    });
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_pidfd(std::move(other.m_pidfd)),
      m_stdin(std::move(other.m_stdin)), m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)), m_own_group(other.m_own_group),
      m_status(std::exchange(other.m_status, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::move(other.m_pidfd);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_own_group = other.m_own_group;
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    kill_and_reap();
}

void Child::kill_and_reap() {
    if (m_pid <= 0 || m_status)
        return;
    (void)signal_group(SIGKILL);
    (void)signal(SIGKILL);
    // SIGKILL ends a process promptly unless it sleeps uninterruptibly in the kernel; then a
    // thread of its own finishes the reap rather than holding up the caller.
    if (auto ended = wait_for(std::chrono::milliseconds(2000)); ended && *ended)
        return;
    std::thread([pid = m_pid, pidfd = std::move(m_pidfd)]() mutable {
        siginfo_t info{};
        if (pidfd)
            while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
            }
        else
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }).detach();
    m_pid = -1;
}

std::pair<pid_t, UniqueFd> Child::release() {
    return {std::exchange(m_pid, -1), std::move(m_pidfd)};
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (m_status)
        return m_status;
    if (m_pid <= 0)
        return std::unexpected(Error{"the child was never started or was handed over", 0});
    siginfo_t info{};
    int rc;
    do {
        rc = m_pidfd ? ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.get()), &info, WEXITED | WNOHANG)
                     : ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::unexpected(Error{os_error_text(errno), errno});
    if (info.si_pid == 0)
        return std::optional<ExitStatus>();
    m_status = status_from(info);
    return m_status;
}

Result<std::optional<ExitStatus>> Child::try_wait_ending_group() {
    if (m_own_group && !m_status && m_pid > 0) {
        siginfo_t info{};
        int rc;
        do {
            rc = m_pidfd
                     ? ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.get()), &info, WEXITED | WNOHANG | WNOWAIT)
                     : ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0 && info.si_pid != 0)
            (void)::kill(-m_pid, SIGKILL);
    }
    return try_wait();
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto ended = TRY(try_wait());
        if (ended)
            return ended;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::optional<ExitStatus>();
        if (m_pidfd) {
            pollfd p{m_pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

Result<ExitStatus> Child::wait() {
    for (;;) {
        auto ended = TRY(wait_for(std::chrono::milliseconds(60000)));
        if (ended)
            return *ended;
    }
}

Result<void> Child::signal(int sig) {
    if (m_status || m_pid <= 0)
        return {};
    int rc = m_pidfd ? pidfd_send_signal(m_pidfd.get(), sig) : ::kill(m_pid, sig);
    if (rc != 0 && errno != ESRCH)
        return std::unexpected(Error{os_error_text(errno), errno});
    return {};
}

Result<void> Child::signal_group(int sig) {
    if (!m_own_group)
        return signal(sig);
    if (m_status || m_pid <= 0)
        return {};
    if (::kill(-m_pid, sig) != 0 && errno != ESRCH)
        return std::unexpected(Error{os_error_text(errno), errno});
    return {};
}

// ---- run to the end, keeping the output ----

namespace {

// Milliseconds to poll for: the time left, rounded up so a poll never ends just short of it.
int poll_ms(std::chrono::steady_clock::duration left) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
}

// Reads a stream until nothing more is there; closes it at its end or on an error.
void drain(UniqueFd& fd, std::string& out, size_t limit) {
    if (!fd)
        return;
    auto eof = read_available(fd.get(), out, limit);
    if (!eof || *eof)
        fd.reset();
}

} // namespace

Result<Collected> collect(Child& child, std::chrono::milliseconds deadline, size_t limit) {
    UniqueFd out = std::move(child.stdout_pipe());
    UniqueFd err = std::move(child.stderr_pipe());
    child.stdin_pipe().reset();
    auto end = std::chrono::steady_clock::now() + deadline;
    Collected result;
    for (;;) {
        if (auto ended = TRY(child.try_wait())) {
            result.status = *ended;
            break;
        }
        auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            (void)child.signal_group(SIGKILL);
            (void)child.signal(SIGKILL);
            out.reset();
            err.reset();
            auto reaped = child.wait_for(std::chrono::milliseconds(2000));
            result.status = reaped && *reaped ? **reaped : ExitStatus{.signal = SIGKILL};
            result.timed_out = true;
            return result;
        }
        // Wake for output (drained as it comes, so a full pipe never stalls the child), for
        // its end, or at the deadline; without a process fd, look again every 50 ms.
        pollfd fds[3];
        nfds_t count = 0;
        if (child.pidfd() >= 0)
            fds[count++] = {child.pidfd(), POLLIN, 0};
        else
            left = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50));
        if (out)
            fds[count++] = {out.get(), POLLIN, 0};
        if (err)
            fds[count++] = {err.get(), POLLIN, 0};
        ::poll(fds, count, poll_ms(left));
        drain(out, result.out, limit);
        drain(err, result.err, limit);
    }
    // Everything the child wrote is in the pipes now; anything it left running may hold them
    // open, so read what is there rather than waiting for their end.
    drain(out, result.out, limit);
    drain(err, result.err, limit);
    return result;
}

Result<Collected> run_collect(SpawnOptions options, std::chrono::milliseconds deadline, size_t limit) {
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    if (options.group == ProcessGroup::Parent)
        options.group = ProcessGroup::Own;
    auto child = TRY(spawn(options));
    return collect(child, deadline, limit);
}

// ---- started and forgotten ----

namespace {

// The one thread that reaps detached children: it waits on all their process fds at once and
// reaps each as it ends. It lives until the process exits.
class Reaper {
  public:
    static Reaper& instance() {
        static Reaper reaper;
        return reaper;
    }

    ~Reaper() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
    }

    void adopt(UniqueFd pidfd) {
        std::lock_guard lock(m_mutex);
        m_children.push_back(std::move(pidfd));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        else
            wake();
    }

  private:
    Reaper() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void wake() {
        uint64_t one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
    }

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
                // Reap the ones that have ended; keep the rest.
                std::erase_if(m_children, [](const UniqueFd& pidfd) {
                    siginfo_t info{};
                    int rc;
                    do {
                        rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG);
                    } while (rc != 0 && errno == EINTR);
                    return rc != 0 || info.si_pid != 0;
                });
                fds.assign(1, pollfd{m_wake.get(), POLLIN, 0});
                for (const auto& pidfd : m_children)
                    fds.push_back({pidfd.get(), POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), -1);
            uint64_t count;
            (void)!::read(m_wake.get(), &count, sizeof count);
        }
    }

    std::mutex m_mutex;
    std::vector<UniqueFd> m_children;
    UniqueFd m_wake;
    std::thread m_thread;
    bool m_stopping = false;
};

} // namespace

Result<pid_t> spawn_detached(SpawnOptions options) {
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    options.group = ProcessGroup::Session;
    auto child = TRY(spawn(options));
    auto [pid, pidfd] = child.release();
    if (pidfd) {
        Reaper::instance().adopt(std::move(pidfd));
    } else {
        // A kernel without process fds: a thread of its own waits for this one pid, which
        // nobody else reaps.
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return pid;
}

// ---- shared between threads ----

ChildHandle::ChildHandle(Child child) : m_pid(child.pid()), m_pidfd(child.pidfd()) {
    m_shared = std::make_shared<Shared>(std::move(child));
}

Result<void> ChildHandle::kill() const {
    std::lock_guard lock(m_shared->mutex);
    auto group = m_shared->child.signal_group(SIGKILL);
    auto self = m_shared->child.signal(SIGKILL);
    return group ? self : group;
}

Result<std::optional<ExitStatus>> ChildHandle::try_wait() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->child.try_wait();
}

Result<std::optional<ExitStatus>> ChildHandle::try_wait_ending_group() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->child.try_wait_ending_group();
}

bool ChildHandle::reaped() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->child.reaped();
}

// ---- piped, with ordered events ----

namespace {

constexpr size_t read_chunk = 65536;
constexpr auto linger_after_reap = std::chrono::seconds(2);

// The reader thread of one piped child.
class EventReader {
  public:
    EventReader(ChildHandle child, UniqueFd out, UniqueFd err, runtime::mpsc::Sender<ProcessEvent> events)
        : m_child(std::move(child)), m_out(std::move(out)), m_err(std::move(err)),
          m_events(std::move(events)) {}

    void run() {
        std::optional<std::chrono::steady_clock::time_point> linger_end;
        event::Terminated terminated;
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (linger_end && (now >= *linger_end || (!m_out && !m_err)))
                break;
            pollfd fds[3];
            nfds_t count = 0;
            int timeout = -1;
            if (!linger_end) {
                if (m_child.pidfd() >= 0)
                    fds[count++] = {m_child.pidfd(), POLLIN, 0};
                else
                    timeout = 50;
            } else {
                timeout = poll_ms(*linger_end - now);
            }
            if (m_out)
                fds[count++] = {m_out.get(), POLLIN, 0};
            if (m_err)
                fds[count++] = {m_err.get(), POLLIN, 0};
            ::poll(fds, count, timeout);

            if (!linger_end) {
                // One read per stream per wake, so neither starves the other.
                read_once(m_out, false);
                read_once(m_err, true);
                auto ended = m_child.try_wait_ending_group();
                if (!ended) {
                    m_events.send(event::Error{ended.error().message});
                    break;
                }
                if (*ended) {
                    // What it wrote before it ended comes before its end.
                    drain_now(m_out, false);
                    drain_now(m_err, true);
                    const ExitStatus& status = **ended;
                    terminated.code = status.code;
                    if (!status.code)
                        terminated.signal = status.signal;
                    linger_end = std::chrono::steady_clock::now() + linger_after_reap;
                }
            } else {
                read_once(m_out, false);
                read_once(m_err, true);
            }
        }
        m_events.send(terminated);
    }

  private:
    // Reads one chunk when there is one; false when nothing was there.
    bool read_once(UniqueFd& fd, bool is_err) {
        if (!fd)
            return false;
        std::string bytes(read_chunk, '\0');
        ssize_t n;
        do {
            n = ::read(fd.get(), bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            bytes.resize(static_cast<size_t>(n));
            if (is_err)
                m_events.send(event::Stderr{std::move(bytes)});
            else
                m_events.send(event::Stdout{std::move(bytes)});
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (n < 0)
            m_events.send(event::Error{os_error_text(errno)});
        fd.reset();
        return false;
    }

    void drain_now(UniqueFd& fd, bool is_err) {
        while (read_once(fd, is_err)) {
        }
    }

    ChildHandle m_child;
    UniqueFd m_out, m_err;
    runtime::mpsc::Sender<ProcessEvent> m_events;
};

} // namespace

Result<PipedChild> spawn_piped(SpawnOptions options) {
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto child = TRY(spawn(options));
    UniqueFd in = std::move(child.stdin_pipe());
    UniqueFd out = std::move(child.stdout_pipe());
    UniqueFd err = std::move(child.stderr_pipe());
    // Whoever writes the input does so from a thread of its own and may block there.
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    ChildHandle handle(std::move(child));
    auto [sender, receiver] = runtime::mpsc::bounded_channel<ProcessEvent>(piped_read_ahead);
    try {
        std::thread([reader =
                         EventReader(handle, std::move(out), std::move(err), std::move(sender))]() mutable {
            reader.run();
        }).detach();
    } catch (const std::system_error& e) {
        // The handle's last share goes with this frame and kills the child.
        return std::unexpected(
            Error{std::string("Couldn't start the reader of the program: ") + e.what(), e.code().value()});
    }
    return PipedChild{std::move(handle), std::move(in), std::move(receiver)};
}

} // namespace base::process
