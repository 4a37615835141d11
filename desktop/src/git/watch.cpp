/*
 * Carries notifications from a platform watcher to a detached thread that rescans the folder and
 * announces real differences. The watcher's callback only bumps a counter in the channel; the
 * thread waits on it, and does the slow work under the folder's lock. Channel and folder state are
 * held by shared pointers, so the thread can outlive the watch that started it. Dropping the watch
 * closes the channel, which is what ends the thread.
 */
#include "git/watch.hpp"

#include "base/log.hpp"
#include "git/snapshot.hpp"
#include "shell/channel/events.hpp"

#include <thread>

namespace vantle::git {

void ActivityChannel::send() {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    ++m_pending;
    m_changed.notify_all();
}

void ActivityChannel::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

ActivityChannel::Received
ActivityChannel::receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(m_mutex);
    // Checked under the mutex before and after each wait, so a message sent before the wait began
    // is not lost and a spurious wakeup is ignored.
    auto ready = [&] { return m_pending > 0 || m_closed; };
    if (deadline) {
        if (!m_changed.wait_until(lock, *deadline, ready))
            return Received::Timeout;
    } else {
        m_changed.wait(lock, ready);
    }
    // Messages come before closure: one queued before close() is still delivered, and the next
    // call reports Closed. Five notifications since the last call count as one message.
    if (m_pending > 0) {
        m_pending = 0;
        return Received::Message;
    }
    return Received::Closed;
}

FolderWatch::~FolderWatch() {
    watcher.reset(); // no more notifications
    if (channel)
        channel->close();
}

namespace {

// The emitter is held by reference, so it must outlive this detached thread.
struct WatchThread {
    std::shared_ptr<ActivityChannel> channel;
    shell::EventEmitter& events;
    std::string dir;      // as the editor passed it, for the payload only
    std::string resolved; // the key in GitFolders, and what every pass walks
    std::shared_ptr<GitFolderState> state;

    void run() {
        using Received = ActivityChannel::Received;
        for (;;) {
            if (channel->receive(std::nullopt) == Received::Closed)
                return;
            for (;;) { // quiet wait: every message restarts it
                // The deadline is computed anew each time: activity at 0, 200 and 400 ms leads to
                // one pass at about 700 ms.
                auto got = channel->receive(std::chrono::steady_clock::now() + QUIET_TIME);
                if (got == Received::Closed)
                    return;
                if (got == Received::Timeout)
                    break;
            }
            bool changed = false;
            std::optional<base::Error> failure;
            {
                std::lock_guard guard(state->lock);
                auto rebuilt = folder::snapshot_folder(resolved, state->snapshot);
                if (rebuilt) {
                    changed = !folder::same_files(state->snapshot, *rebuilt);
                    state->snapshot = std::move(*rebuilt);
                } else {
                    // The kept snapshot is untouched, so the next pass that succeeds still
                    // compares against the last good state.
                    failure = rebuilt.error();
                }
            }
            if (failure) {
                base::log("git", "could not check {}: {}", resolved, failure->message);
                continue;
            }
            // Emitted after the lock is released, so listeners do not hold up other work on the
            // folder.
            if (changed)
                events.emit("git://folder-changed", nlohmann::json{{"dir", dir}});
        }
    }
};

} // namespace

base::Result<OrderedJson> watch_task(const GitCall& call) {
    OpenedFolder opened = TRY(open_folder(call));
    auto state = call.folders.entry(opened.folder);

    auto watch = std::make_shared<FolderWatch>();
    watch->channel = std::make_shared<ActivityChannel>();
    // The callback captures the channel, not the watch: the watch owns the watcher, so capturing
    // it would form a cycle that never frees itself.
    auto created = base::FolderWatcher::create(
        [channel = watch->channel](const base::FolderEvent&) { channel->send(); });
    if (!created)
        return git_fail(GitError::Io, created.error().message);
    watch->watcher = std::move(*created);
    if (auto watching = watch->watcher->watch(opened.folder, base::Recursive::Yes); !watching)
        return git_fail(GitError::Io, watching.error().message);

    // Starting a thread throws when the system refuses one. Returning from here drops the new
    // watch and leaves an earlier one running.
    try {
        std::thread([thread = WatchThread{watch->channel, call.events, call.path, opened.folder,
                                          state}]() mutable {
            thread.run();
        }).detach();
    } catch (const std::system_error& e) {
        return git_fail(GitError::Io, e.what());
    }

    std::shared_ptr<FolderWatch> previous;
    {
        std::lock_guard guard(state->lock);
        // Watching began before this scan, so a change made during it still triggers a pass. A
        // snapshot already kept is not replaced, so differences from it are still reported.
        if (state->snapshot.empty()) {
            auto baseline = folder::snapshot_folder(opened.folder, {});
            if (!baseline)
                return std::unexpected(baseline.error()); // the new watcher goes; a previous one stays
            state->snapshot = std::move(*baseline);
        }
        previous = std::exchange(state->watcher, std::move(watch));
    }
    previous.reset(); // outside the lock
    return OrderedJson(nullptr);
}

base::Result<OrderedJson> unwatch_task(const GitCall& call) {
    OpenedFolder opened = TRY(open_folder(call));
    auto state = call.folders.entry(opened.folder);
    std::shared_ptr<FolderWatch> taken;
    {
        std::lock_guard guard(state->lock);
        // The move leaves the state without a watcher, so unwatching twice, or a folder never
        // watched, succeeds and does nothing. A pass already under way may still emit once.
        taken = std::move(state->watcher);
    }
    taken.reset();
    return OrderedJson(nullptr);
}

} // namespace vantle::git
