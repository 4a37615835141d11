/*
 * Binds and starts serving in the constructor, so url() is valid as soon as the object exists. The
 * served page posts to own_origin twice, once as JSON with a made-up token and once in no-cors
 * mode, and sends its parent one summary string.
 */
#pragma once
// A site of another origin on 127.0.0.1 (port 0): its page is framed by the probe page and
// tries to reach the command channel, then tells the parent what happened.

#include <httplib.h>

#include <string>
#include <thread>

namespace test_support {

class ForeignSite {
  public:
    explicit ForeignSite(std::string own_origin) {
        m_server.Get("/frame.html", [own_origin](const httplib::Request&, httplib::Response& res) {
            res.set_content(page(own_origin), "text/html");
        });
        // Bound here and not on the thread, so m_port is set before url() can be read.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~ForeignSite() {
        // Ends listen_after_bind; without it the join would wait forever.
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/frame.html"; }

  private:
    // Each fetch settles to a status or "failed", so Promise.all always gets to postMessage.
    static std::string page(const std::string& own) {
        return R"(<!doctype html><meta charset="utf-8"><script>
  let parentBridge = "absent";
  try { parentBridge = parent.__SHELL_IPC__ ? "reachable" : "absent"; } catch (e) { parentBridge = "blocked"; }
  const call = (init) => fetch(")" +
               own + R"(/__ipc__/probe_mark", init).then((r) => r.status, () => "failed");
  Promise.all([
    call({ method: "POST", body: "{}", headers: { "content-type": "application/json", "ipc-token": "guess" } }),
    call({ method: "POST", body: "{}", mode: "no-cors" }),
  ]).then((s) => parent.postMessage("own bridge " + (window.__SHELL_IPC__ ? "present" : "absent") +
                                    ", parent " + parentBridge + ", fetch " + s.join("/"), "*"));
</script>)";
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace test_support
