#pragma once
// Runs work on a thread whose first calls of one system call fail with EINTR, as when a signal
// arrives while the call waits (a flush on a network file system, say). Real signals cannot be
// aimed at one call, so the kernel's seccomp user notification stands in for them: a filter on
// that thread alone hands each such call to this process, which answers the first ones with EINTR
// and lets the later ones run as usual.

#include "base/runtime.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace test_support {

struct InterruptedRun {
    bool filtered = false; // false: the kernel refused the filter, and `work` did not run
    int interrupted = 0;   // calls answered with EINTR
};

// Runs `work` on a thread of its own, where the first `times` calls of system call `number` fail
// with EINTR. Threads `work` starts would share the filter: the runtime's workers are started
// first, so that work handed to them runs unfiltered.
inline InterruptedRun run_with_interrupted_calls(long number, int times, const std::function<void()>& work) {
    (void)base::runtime::Runtime::global();
    InterruptedRun run;
    std::mutex lock;
    std::condition_variable ready;
    int listener = -2; // -2 while the thread sets its filter up
    std::atomic<bool> done = false;
    std::thread worker([&] {
        int fd = -1;
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
            fd = static_cast<int>(
                ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        }
        {
            std::lock_guard guard(lock);
            listener = fd;
        }
        ready.notify_all();
        if (fd >= 0)
            work();
        done = true;
    });
    {
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return listener != -2; });
    }
    run.filtered = listener >= 0;
    while (run.filtered && !done) {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0 || !(waiting.revents & POLLIN))
            continue;
        seccomp_notif notice{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &notice) != 0)
            continue;
        seccomp_notif_resp answer{};
        answer.id = notice.id;
        if (run.interrupted < times) {
            answer.error = -EINTR;
            ++run.interrupted;
        } else {
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
    worker.join();
    if (listener >= 0)
        ::close(listener);
    return run;
}

} // namespace test_support
