#pragma once
// What launch routing needs of the application: the three queues, event broadcast, the focus
// request for the window "main" and the file-access grant. The application adapts its shell to
// LaunchSink; tests record the calls, so routing is checked without a display.

#include "launch/pending.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vantle::launch {

class LaunchSink {
  public:
    virtual ~LaunchSink() = default;
    // Broadcasts an event to every web view showing our own content and to the application's
    // own listeners ("oauth-callback" carries an OAuth query: no other page may see it). Failures
    // are the sink's to swallow: routing never fails towards its caller.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
    // Asks the shell to give the window "main" the input focus; nothing when there is no such
    // window. May be called off the main thread: the sink passes it to the main loop.
    virtual void focus_main() = 0;
    // Adds one file to the file-access scope as allowed; a failure is ignored.
    virtual void allow_file(const std::filesystem::path& path) = 0;
};

// The application handle the launch functions work on. Borrowed references.
struct LaunchContext {
    LaunchSink& sink;
    PendingOpen& open;
    PendingRooms& rooms;
    PendingCloudLinks& cloud_links;
};

} // namespace vantle::launch
