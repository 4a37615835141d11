#pragma once
// What the shell keeps for the page that one web view shows: the native objects it holds by id
// and its event listeners. Both belong to that page: when the view starts loading again they are
// released, so a reload leaks nothing and a new page never receives what the old one asked for.
// Any thread; each part has its own lock.

#include "shell/channel/command.hpp"
#include "shell/channel/resources.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The page's listeners of application events, each a channel to the page's handler.
class PageListeners {
  public:
    // The id the page names the listener by in unlisten; never reused within one view.
    uint32_t listen(std::string event, Channel handler);
    // False when no listener of that event has that id (already gone, or never made).
    bool unlisten(std::string_view event, uint32_t id);
    // The channels listening to `event` now, in the order they were made.
    std::vector<Channel> of(std::string_view event) const;
    void clear();

  private:
    mutable std::mutex m_mutex;
    uint32_t m_last = 0;
    std::map<std::string, std::map<uint32_t, Channel>, std::less<>> m_by_event;
};

struct PageState {
    ResourceTable resources;
    PageListeners listeners;

    // The page is going away.
    void release() {
        listeners.clear();
        resources.clear();
    }
};

} // namespace shell
