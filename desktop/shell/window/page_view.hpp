#pragma once
// The hidden web view in which public pages are loaded for import. It is no window of the App:
// it lives in an offscreen window (so the page gets the requested viewport and counts as
// visible), has a web context of its own over an in-memory data store (the private scheme is
// not registered there and no page in it gets the command bridge), and refuses everything a
// page nobody sees could ask of a person: new windows, downloads, dialogs, permissions,
// authentication (but its own proxy's), file choosers, printing, notifications and full screen.
// WebRTC, media capture, media elements, media sources and developer extras are off and the view
// is muted.
//
// Everything here runs on the main thread. Callbacks come back on the main thread too; a
// callback still pending when the view is destroyed is called with its failure.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace shell {

struct PageViewHandlers {
    // Every navigation of the top frame or a sub-frame asks here; answer once, on the main
    // thread, possibly later: true loads it, false ignores it.
    std::function<void(const std::string& uri, std::function<void(bool)> answer)> decide_navigation;
    // A load of the top frame finished (after redirects), with its address.
    std::function<void(const std::string& uri)> on_load_finished;
    // The top frame's address as a load of it is asked for, starts, is redirected and is
    // committed, possibly several times for one address; frames inside the page do not call it.
    std::function<void(const std::string& uri)> on_main_frame_address;
};

struct PageViewOptions {
    std::string label;
    std::string first_uri = "about:blank";
    std::string init_script; // all frames, at document start
    // "http://host:port": the view's only proxy, for every address, this computer's included.
    // Empty: the engine connects by itself.
    std::string proxy_uri;
    // What the view answers when that proxy asks for credentials; a request for them from any
    // other server is refused, as is a second request after a refused answer.
    std::string proxy_username;
    std::string proxy_password;
    PageViewHandlers handlers;
};

class PageView {
  public:
    // Main thread.
    static std::unique_ptr<PageView> create(PageViewOptions options);
    // Destroys the view and its window.
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    const std::string& label() const;

    // Clears all browsing data; `done` gets nothing, or the engine's error text.
    void clear_browsing_data(std::function<void(std::optional<std::string> error)> done);
    void set_size(int width, int height);
    void navigate(const std::string& uri);
    // Runs the script in the top frame; `done` gets its completion value as JSON text, or the
    // empty text when it threw or the value has no JSON form.
    void evaluate(const std::string& script, std::function<void(std::string json)> done);

    struct State;

  private:
    explicit PageView(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace shell
