// The hidden page view with the real WebKit under Xvfb: made on the main thread, driven from a
// worker as a render is, against a loopback page server.
#include "base/process.hpp"
#include "network/http/private_network.hpp"
#include "network/page/page_view.hpp"
#include "network/page/renders.hpp"
#include "network/watchdog.hpp"
#include "shell/app/main_queue.hpp"
#include "support/own_process.hpp"
#include "support/stopping_thread.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

using namespace vantle::network;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

class PageServer {
  public:
    PageServer() {
        m_server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><title>p</title><iframe src=\"/frame\"></iframe>"
                                 "<a id=\"dl\" href=\"/file\" download>file</a>",
                                 "text/html");
        });
        m_server.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><p>frame</p>", "text/html");
        });
        m_server.Get("/file", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=x.bin");
            response.set_content("data", "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_serving.emplace([this] { m_server.listen_after_bind(); }, [this] { m_server.stop(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

  private:
    httplib::Server m_server;
    std::optional<test_support::StoppingThread> m_serving;
    int m_port = 0;
};

// Runs `step` on a worker while this (the main) thread turns the GTK loop.
template <class F> auto pump(F step) {
    auto done = std::async(std::launch::async, std::move(step));
    while (done.wait_for(0ms) != std::future_status::ready) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(2ms);
    }
    return done.get();
}

// Opens the display for a test that drives a page view from this (the main) thread, or skips the
// test without one.
#define OPEN_DISPLAY_OR_SKIP()                                                                               \
    if (!gtk_init_check(nullptr, nullptr))                                                                   \
        GTEST_SKIP() << "no display";                                                                        \
    shell::set_main_thread()

// The start of a test in a network of its own (public.test, private.test and mixed.test: see
// private_network.hpp), under a watchdog of `limit`. It runs in a process of its own, for
// WebKit's helper processes stay in the network they were started in, and is skipped where no
// such network can be made. `folder` holds the network's files.
#define ENTER_OWN_NETWORK_OR_SKIP(what, limit, folder_name)                                                  \
    RUN_IN_OWN_PROCESS();                                                                                    \
    nearby_test::Watchdog watchdog(what, limit);                                                             \
    test_support::TempDir folder(folder_name);                                                               \
    if (auto why = http_test::enter_private_network(folder); !why.empty())                                   \
    GTEST_SKIP() << why

// This process's X windows on the screen, as xdotool lists them (the display is shared with
// other tests running at the same time, so only our own count).
size_t visible_windows() {
    base::process::SpawnOptions options;
    options.program = "/usr/bin/xdotool";
    options.argv = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(::getpid())};
    auto listed = base::process::run_collect(options, std::chrono::seconds(30), 1 << 16);
    EXPECT_TRUE(listed);
    return listed ? static_cast<size_t>(std::count(listed->out.begin(), listed->out.end(), '\n')) : 0;
}

Json eval(const page::PageView& view, const std::string& script) {
    return pump([&] {
        auto answer = page::evaluate_in_page_view(view, script).recv_for(20s);
        if (!answer)
            return Json("no answer");
        return answer->empty() ? Json(nullptr) : Json::parse(*answer);
    });
}

bool loaded(page::LoadReceiver& receiver, std::chrono::seconds wait) {
    return pump([&] { return receiver.recv_for(wait).has_value(); });
}

// The page view's web view, found among this process's windows (the shell keeps it to itself).
WebKitWebView* page_web_view() {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
        if (!GTK_IS_OFFSCREEN_WINDOW(at->data))
            continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
        if (child && WEBKIT_IS_WEB_VIEW(child))
            found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return found;
}

// A name server on 127.0.0.1:53 of the test's own network that records every name it is asked
// for and answers none of them.
class NameLog {
  public:
    NameLog() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        m_listening.emplace(
            [this] {
                while (!m_stop) {
                    pollfd wait{m_fd, POLLIN, 0};
                    if (::poll(&wait, 1, 100) <= 0)
                        continue;
                    unsigned char packet[512];
                    ssize_t got = ::recv(m_fd, packet, sizeof packet, 0);
                    std::string name;
                    for (ssize_t at = 12; at < got && packet[at] != 0;) {
                        size_t length = packet[at++];
                        if (at + static_cast<ssize_t>(length) > got)
                            break;
                        name.append(name.empty() ? "" : ".")
                            .append(reinterpret_cast<char*>(packet + at), length);
                        at += static_cast<ssize_t>(length);
                    }
                    std::lock_guard lock(m_mutex);
                    m_names.insert(name);
                }
            },
            [this] { m_stop = true; });
    }
    ~NameLog() {
        m_listening.reset();
        ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    std::set<std::string> names() {
        std::lock_guard lock(m_mutex);
        return m_names;
    }

  private:
    int m_fd;
    bool m_bound = false;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::set<std::string> m_names;
    std::optional<test_support::StoppingThread> m_listening;
};

} // namespace

TEST(PageView, HiddenSizedClearedAndRefusing) {
    nearby_test::Watchdog watchdog("the page view", 240s);
    OPEN_DISPLAY_OR_SKIP();
    PageServer server;
    page::PageRenders renders(base::runtime::Runtime::global());
    std::optional<page::PageView> slot;

    auto no_display = page::obtain_page_view(renders, slot, nullptr);
    ASSERT_FALSE(no_display);
    EXPECT_EQ(no_display.error().message, "Could not open the page: no display");

    page::PageViewHost host;
    const size_t windows_before = visible_windows();
    ASSERT_TRUE(pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }));
    EXPECT_EQ(slot->label, "web-page-0");

    auto prepared = pump([&] {
        return page::prepare_page_view(renders, slot, page::Loopback::allowed, 800, 600, server.url("/page"));
    });
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(loaded(*prepared, 10s));
    EXPECT_EQ(eval(*slot, "[innerWidth, innerHeight, document.visibilityState]"),
              Json::array({800, 600, "visible"}));
    EXPECT_EQ(visible_windows(), windows_before) << "the page view put a window on the screen";
    EXPECT_EQ(eval(*slot,
                   "[typeof RTCPeerConnection, typeof WebTransport, typeof frames[0].RTCPeerConnection,"
                   " typeof frames[0].WebTransport]"),
              Json::array({"undefined", "undefined", "undefined", "undefined"}));
    EXPECT_EQ(eval(*slot, "try { RTCPeerConnection = function () {}; } catch (e) {}"
                          "try { Object.defineProperty(window, 'WebTransport', {value: 1}); } catch (e) {}"
                          "[typeof RTCPeerConnection, typeof WebTransport]"),
              Json::array({"undefined", "undefined"}));
    // Nothing a page asks of a person blocks or opens anything.
    EXPECT_EQ(eval(*slot, "const w = window.open('about:blank'); alert('x');"
                          "[w === null, confirm('y'), prompt('z')]"),
              Json::array({true, false, nullptr}));
    eval(*slot, "document.getElementById('dl').click(); 1");
    EXPECT_EQ(eval(*slot, "2"), 2);
    // Our own scheme is out of reach.
    EXPECT_EQ(eval(*slot, "document.cookie = 'a=1; max-age=3600'; localStorage.setItem('k', 'v');"
                          "[document.cookie, localStorage.getItem('k')]"),
              Json::array({"a=1", "v"}));

    pump([&] {
        page::end_page_view_render(slot);
        return 0;
    });
    ASSERT_TRUE(slot);
    prepared = pump([&] {
        return page::prepare_page_view(renders, slot, page::Loopback::allowed, 640, 480, server.url("/page"));
    });
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(loaded(*prepared, 10s));
    EXPECT_EQ(eval(*slot, "[document.cookie, localStorage.getItem('k'), innerWidth, innerHeight]"),
              Json::array({"", nullptr, 640, 480}));
    // The engine may ask for the file before the download is refused; it is never written.
    for (const char* folder : {g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir()})
        if (folder) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / "x.bin")) << folder;
        }

    // Without allow-loopback the loopback page is refused: no load, the view stays blank.
    pump([&] {
        page::end_page_view_render(slot);
        return 0;
    });
    prepared = pump([&] {
        return page::prepare_page_view(renders, slot, page::Loopback::refused, 800, 600, server.url("/page"));
    });
    ASSERT_TRUE(prepared);
    EXPECT_FALSE(loaded(*prepared, 3s));
    EXPECT_EQ(eval(*slot, "location.href"), "about:blank");

    // A view destroyed (as after a failed reset) is made anew with the next number.
    pump([&] {
        page::destroy_page_view(slot);
        return 0;
    });
    ASSERT_TRUE(pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }));
    EXPECT_EQ(slot->label, "web-page-1");
    pump([&] {
        slot.reset();
        return 0;
    });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(PageView, NavigationPolicy) {
    struct Case {
        const char* uri;
        page::Loopback loopback;
        bool verdict;
    };
    const Case cases[] = {
        {"about:blank", page::Loopback::refused, true},
        {"http://127.0.0.1:9/", page::Loopback::refused, false},
        {"http://127.0.0.1:9/", page::Loopback::allowed, true},
        {"http://11.22.33.44/", page::Loopback::refused, true},
        {"http://10.0.0.5/", page::Loopback::allowed, false},
        {"http://localhost/", page::Loopback::refused, false},
        {"http://name-that-does-not-resolve.invalid/", page::Loopback::refused, false},
        {"file:///etc/hosts", page::Loopback::allowed, false},
        {"data:text/html,x", page::Loopback::allowed, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page::allow_navigation(c.uri, c.loopback), c.verdict) << c.uri;
}

// In a network of the test's own: a page on public.test whose script navigates to private.test
// stays where it is, and the server behind 10.0.0.5 never hears of it.
TEST(PageView, StaysOnPublicAddresses) {
    ENTER_OWN_NETWORK_OR_SKIP("public addresses", 120s, "page-view-net");
    OPEN_DISPLAY_OR_SKIP();
    std::mutex mutex;
    std::vector<std::string> reached;
    httplib::Server server;
    int port = server.bind_to_any_port("0.0.0.0");
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            reached.push_back(request.local_addr + request.path);
        }
        response.set_content("<!doctype html><script>addEventListener('load', () => { window.tried = true;"
                             " location.href = 'http://private.test:" +
                                 std::to_string(port) + "/away'; });</script>",
                             "text/html");
    });
    test_support::StoppingThread serving([&] { server.listen_after_bind(); }, [&] { server.stop(); });
    while (!server.is_running())
        std::this_thread::yield();

    // The policy with names: every address must be acceptable.
    EXPECT_TRUE(page::allow_navigation("http://public.test/", page::Loopback::refused));
    EXPECT_FALSE(page::allow_navigation("http://private.test/", page::Loopback::allowed));
    EXPECT_FALSE(page::allow_navigation("http://mixed.test/", page::Loopback::refused))
        << "one private address among public ones";
    page::PageRenders renders(base::runtime::Runtime::global());
    std::optional<page::PageView> slot;
    page::PageViewHost host;
    ASSERT_TRUE(pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }));
    auto prepared = pump([&] {
        return page::prepare_page_view(renders, slot, page::Loopback::refused, 800, 600,
                                       "http://public.test:" + std::to_string(port) + "/nav");
    });
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(loaded(*prepared, 10s));
    // Give the refused navigation every chance to happen; the page must still be there.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(eval(*slot, "[location.host, window.tried === true]"),
                  Json::array({"public.test:" + std::to_string(port), true}));
        std::this_thread::sleep_for(50ms);
    }
    pump([&] {
        slot.reset();
        return 0;
    });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    serving.finish();
    std::lock_guard lock(mutex);
    EXPECT_EQ(reached, std::vector<std::string>{"11.22.33.44/nav"});
}

// Renders never play media: media elements and media sources are off in the view itself, not
// only kept from starting by its window, so no media source of the engine's connects anywhere.
TEST(PageView, MediaIsOff) {
    nearby_test::Watchdog watchdog("media and prefetching", 120s);
    OPEN_DISPLAY_OR_SKIP();
    PageServer server;
    page::PageRenders renders(base::runtime::Runtime::global());
    std::optional<page::PageView> slot;
    page::PageViewHost host;
    ASSERT_TRUE(pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }));
    auto prepared = pump([&] {
        return page::prepare_page_view(renders, slot, page::Loopback::allowed, 800, 600, server.url("/page"));
    });
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(loaded(*prepared, 10s));

    WebKitWebView* view = page_web_view();
    ASSERT_TRUE(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    EXPECT_FALSE(webkit_settings_get_enable_media(settings));
    EXPECT_FALSE(webkit_settings_get_enable_mediasource(settings));
    EXPECT_EQ(eval(*slot, "[document.createElement('video') instanceof HTMLMediaElement,"
                          " document.createElement('audio') instanceof HTMLMediaElement]"),
              Json::array({false, false}));
    pump([&] {
        slot.reset();
        return 0;
    });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// In a network of the test's own whose name server is the test's: a page's dns-prefetch hints,
// in its markup and added by its script, ask the name server nothing; only the guard asks it,
// for a host the page connects to.
TEST(PageView, DnsPrefetchHintsAreNotLookedUp) {
    ENTER_OWN_NETWORK_OR_SKIP("dns prefetch", 120s, "page-view-dns");
    const auto resolv = folder.path / "resolv.conf";
    std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    ::umount2("/etc/resolv.conf", MNT_DETACH);
    ASSERT_EQ(::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    OPEN_DISPLAY_OR_SKIP();
    NameLog names;
    ASSERT_TRUE(names.bound());
    struct Hints {
        Hints() {
            port = server.bind_to_any_port("0.0.0.0");
            server.Get("/hints", [](const httplib::Request&, httplib::Response& response) {
                response.set_header("Link", "<http://header.prefetch.test/>; rel=dns-prefetch, "
                                            "<http://preconnected.prefetch.test/>; rel=preconnect");
                response.set_content(
                    "<!doctype html><link rel=\"dns-prefetch\" href=\"http://marked-up.prefetch.test/\">"
                    "<script>const l = document.createElement('link'); l.rel = 'dns-prefetch';"
                    " l.href = 'http://scripted.prefetch.test/'; document.head.appendChild(l);"
                    "</script><a href=\"http://linked.prefetch.test/\">a link</a>"
                    "<img src=\"http://unlisted.test/fetched.png\">"
                    "<iframe src=\"/frame-hints\"></iframe>",
                    "text/html");
            });
            server.Get("/frame-hints", [](const httplib::Request&, httplib::Response& response) {
                // The frame asks for prefetching itself.
                response.set_content(
                    "<!doctype html><meta http-equiv=\"x-dns-prefetch-control\" content=\"on\">"
                    "<script>for (let i = 0; i < 8; ++i) {"
                    " const l = document.createElement('link'); l.rel = 'dns-prefetch';"
                    " l.href = 'http://framed-' + i + '.prefetch.test/';"
                    " document.head.appendChild(l); }</script>",
                    "text/html");
            });
            serving.emplace([this] { server.listen_after_bind(); }, [this] { server.stop(); });
            while (!server.is_running())
                std::this_thread::yield();
        }
        httplib::Server server;
        int port = 0;
        std::optional<test_support::StoppingThread> serving;
    } hints;
    const int port = hints.port;

    page::PageRenders renders(base::runtime::Runtime::global());
    std::optional<page::PageView> slot;
    page::PageViewHost host;
    ASSERT_TRUE(pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }));
    auto prepared = pump([&] {
        return page::prepare_page_view(renders, slot, page::Loopback::refused, 800, 600,
                                       "http://public.test:" + std::to_string(port) + "/hints");
    });
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(loaded(*prepared, 10s));
    // Give a prefetch every chance to be sent.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(eval(*slot, "document.querySelectorAll('link').length"), 2);
        std::this_thread::sleep_for(100ms);
    }
    // Hints the script adds later, one at a time, in the page and in its frame: each finds the
    // engine's queue of names empty.
    const auto add_hint = [](const std::string& document, const std::string& host) {
        return "(() => { const d = " + document +
               "; const l = d.createElement('link'); l.rel = 'dns-prefetch'; l.href = 'http://" + host +
               "/'; d.head.appendChild(l); return d.head.contains(l); })()";
    };
    const auto add_link = [](const std::string& document, const std::string& host) {
        return "(() => { const d = " + document + "; const a = d.createElement('a'); a.href = 'http://" +
               host + "/'; a.textContent = 'a link'; d.body.appendChild(a); return d.body.contains(a); })()";
    };
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(eval(*slot, add_hint("document", "later-" + n + ".prefetch.test")), true);
        EXPECT_EQ(eval(*slot, add_hint("frames[0].document", "later-framed-" + n + ".prefetch.test")), true);
        EXPECT_EQ(eval(*slot, add_link("document", "later-linked-" + n + ".prefetch.test")), true);
        EXPECT_EQ(eval(*slot, "(() => { const l = document.createElement('link'); l.rel = 'preconnect';"
                              " l.href = 'http://preconnected-" +
                                  n + ".prefetch.test/'; document.head.appendChild(l); return 1; })()"),
                  1);
        std::this_thread::sleep_for(100ms);
    }
    pump([&] {
        slot.reset();
        return 0;
    });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The guard looks up the image's host, so the name server does hear from this network.
    EXPECT_TRUE(names.names().contains("unlisted.test"));
    for (const auto& name : names.names())
        EXPECT_EQ(name.find("prefetch.test"), std::string::npos) << name << " was looked up";
}

namespace {

// One server on every address of the test's network that serves the pages below and records
// each path it was asked for. The slow paths answer after three seconds with a redirect to this
// computer, as a public server may do with a beacon that outlives its page.
class Site {
  public:
    Site() {
        m_port = m_server.bind_to_any_port("0.0.0.0");
        const std::string port = std::to_string(m_port);
        const std::string loopback = "http://127.0.0.1:" + port;
        const std::string public_site = "http://public.test:" + port;
        // What a public page tries against this computer once it is shown.
        const std::string reach = "<script>window.tries = Promise.allSettled(["
                                  "fetch('" +
                                  loopback +
                                  "/reached/get', {mode: 'no-cors'}),"
                                  "fetch('" +
                                  loopback +
                                  "/reached/post', {method: 'POST', mode: 'no-cors', "
                                  "body: 'x'})]).then(() => true);"
                                  "new Image().src = '" +
                                  loopback + "/reached/image';</script>";
        m_pages = {
            {"/public", "<!doctype html><title>public</title>" + reach},
            {"/local", "<!doctype html><title>local</title>"},
            {"/local-then-away", "<!doctype html><title>local</title><script>addEventListener('load', () => "
                                 "{ location.href = '" +
                                     public_site + "/public'; });</script>"},
            {"/local-with-frame", "<!doctype html><title>local</title><iframe src=\"" + public_site +
                                      "/frame\" onload=\"fetch('" + loopback +
                                      "/still-local').then(() => { window.after = true; })\"></iframe>"},
            {"/frame", "<!doctype html><p>a public frame</p>"},
            {"/beacons", "<!doctype html><title>beacons</title><script>"
                         "navigator.sendBeacon('/slow/beacon', 'x');"
                         "fetch('/slow/keepalive', {method: 'POST', body: 'x', keepalive: true});"
                         "</script>"},
        };
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        m_server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        m_serving.emplace([this] { m_server.listen_after_bind(); }, [this] { m_server.stop(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    std::string url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }
    std::set<std::string> reached() {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }
    size_t slow_answered() const { return m_slow_answered; }

  private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(m_mutex);
            m_reached.insert(request.path);
        }
        if (request.path.starts_with("/slow/")) {
            std::this_thread::sleep_for(3s);
            response.status = 307;
            response.set_header("Location", url("127.0.0.1", "/leaked" + request.path));
            ++m_slow_answered;
            return;
        }
        if (request.path == "/local-redirect") {
            response.status = 302;
            response.set_header("Location", url("public.test", "/public"));
            return;
        }
        if (request.path == "/local-to-beacons") {
            response.status = 302;
            response.set_header("Location", url("public.test", "/beacons"));
            return;
        }
        response.set_header("Access-Control-Allow-Origin", "*");
        auto page = m_pages.find(request.path);
        response.set_content(page == m_pages.end() ? std::string("ok") : page->second, "text/html");
    }

    httplib::Server m_server;
    int m_port = 0;
    std::map<std::string, std::string> m_pages;
    std::mutex m_mutex;
    std::set<std::string> m_reached;
    std::atomic<size_t> m_slow_answered = 0;
    std::optional<test_support::StoppingThread> m_serving;
};

// Waits up to `seconds` for the page to say `script` is true.
bool page_says(const page::PageView& view, const std::string& script, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (eval(view, script) == Json(true))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

} // namespace

// A typed-local render whose top frame leaves this computer, by a redirect or a navigation of
// its own, is the public page's from then on: what that page aims at 127.0.0.1 goes nowhere.
// A frame inside the local page does not end the local page's reach.
TEST(PageView, LoopbackReachEndsWhenTheTopFrameLeaves) {
    ENTER_OWN_NETWORK_OR_SKIP("leaving the local page", 180s, "page-view-leave");
    OPEN_DISPLAY_OR_SKIP();
    Site site;
    page::PageRenders renders(base::runtime::Runtime::global());
    std::optional<page::PageView> slot;
    page::PageViewHost host;
    ASSERT_TRUE(pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }));
    auto render = [&](const std::string& path) {
        auto prepared = pump([&] {
            return page::prepare_page_view(renders, slot, page::Loopback::allowed, 800, 600,
                                           site.url("127.0.0.1", path));
        });
        EXPECT_TRUE(prepared && loaded(*prepared, 10s)) << path;
    };

    for (const char* path : {"/local-redirect", "/local-then-away"}) {
        render(path);
        EXPECT_TRUE(page_says(*slot, "location.host.startsWith('public.test:')", 10)) << path;
        EXPECT_TRUE(page_says(*slot, "window.tries !== undefined", 10)) << path;
        eval(*slot, "window.tries.then(() => { window.tried = true; }); 0");
        EXPECT_TRUE(page_says(*slot, "window.tried === true", 20)) << path;
        pump([&] {
            page::end_page_view_render(slot);
            return 0;
        });
        ASSERT_TRUE(slot);
    }

    render("/local-with-frame");
    EXPECT_TRUE(page_says(*slot, "window.after === true", 20));
    pump([&] {
        page::end_page_view_render(slot);
        slot.reset();
        return 0;
    });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    auto reached = site.reached();
    EXPECT_TRUE(reached.contains("/public") && reached.contains("/frame"));
    EXPECT_TRUE(reached.contains("/still-local")) << "the local page lost its reach to a frame of its own";
    for (const char* path : {"/reached/get", "/reached/post", "/reached/image"})
        EXPECT_FALSE(reached.contains(path)) << "the public page reached " << path;
}

// Beacons and keep-alive requests of a public render outlive it; when a public server redirects
// them to this computer during the next render, which may reach it, they still go nowhere: that
// render's reach is its own.
TEST(PageView, AnEarlierPageCannotUseTheNextRendersReach) {
    ENTER_OWN_NETWORK_OR_SKIP("an earlier page's beacons", 180s, "page-view-beacons");
    OPEN_DISPLAY_OR_SKIP();
    Site site;
    page::PageRenders renders(base::runtime::Runtime::global());
    std::optional<page::PageView> slot;
    page::PageViewHost host;
    ASSERT_TRUE(pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }));
    auto prepared = pump([&] {
        return page::prepare_page_view(renders, slot, page::Loopback::refused, 800, 600,
                                       site.url("public.test", "/beacons"));
    });
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(loaded(*prepared, 10s));
    // Both are on their way before the render ends.
    for (int i = 0;
         i < 100 && !(site.reached().contains("/slow/beacon") && site.reached().contains("/slow/keepalive"));
         ++i)
        std::this_thread::sleep_for(50ms);
    pump([&] {
        page::end_page_view_render(slot);
        return 0;
    });

    prepared = pump([&] {
        return page::prepare_page_view(renders, slot, page::Loopback::allowed, 800, 600,
                                       site.url("127.0.0.1", "/local"));
    });
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(loaded(*prepared, 10s));
    // The local render lasts until the redirects have come and a while after.
    for (int i = 0; i < 200 && site.slow_answered() < 2; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(site.slow_answered(), 2u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(eval(*slot, "document.title"), "local");
        std::this_thread::sleep_for(100ms);
    }
    pump([&] {
        page::end_page_view_render(slot);
        slot.reset();
        return 0;
    });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    auto reached = site.reached();
    EXPECT_TRUE(reached.contains("/slow/beacon") && reached.contains("/slow/keepalive"));
    for (const char* path : {"/leaked/slow/beacon", "/leaked/slow/keepalive"})
        EXPECT_FALSE(reached.contains(path)) << "an earlier page reached " << path;
}

// Renders that may reach this computer share one local view while it only ever showed pages on
// the loopback host. Once a public page was shown in it, the next such render gets a new one:
// that page's beacons, redirected to this computer by its server during the next render, still
// go nowhere.
TEST(PageView, ALocalViewThatShowedAPublicPageIsNotUsedAgain) {
    ENTER_OWN_NETWORK_OR_SKIP("a local view that left this computer", 180s, "page-view-local-view");
    OPEN_DISPLAY_OR_SKIP();
    Site site;
    page::PageRenders renders(base::runtime::Runtime::global());
    std::optional<page::PageView> slot;
    page::PageViewHost host;
    ASSERT_TRUE(pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }));
    auto render = [&](const std::string& path) {
        auto prepared = pump([&] {
            return page::prepare_page_view(renders, slot, page::Loopback::allowed, 800, 600,
                                           site.url("127.0.0.1", path));
        });
        EXPECT_TRUE(prepared && loaded(*prepared, 10s)) << path;
    };
    auto end = [&] {
        pump([&] {
            page::end_page_view_render(slot);
            return 0;
        });
    };

    render("/local");
    std::weak_ptr<page::guard::PageGuard> first = slot->guard;
    end();
    render("/local");
    EXPECT_EQ(slot->guard, first.lock()) << "a local view that stayed local was not used again";
    end();

    render("/local-to-beacons");
    EXPECT_TRUE(page_says(*slot, "location.host.startsWith('public.test:')", 10));
    for (int i = 0;
         i < 100 && !(site.reached().contains("/slow/beacon") && site.reached().contains("/slow/keepalive"));
         ++i)
        std::this_thread::sleep_for(50ms);
    end();

    render("/local");
    EXPECT_TRUE(first.expired()) << "the local view that showed a public page is still there";
    // The render lasts until the redirects have come and a while after.
    for (int i = 0; i < 200 && site.slow_answered() < 2; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(site.slow_answered(), 2u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(eval(*slot, "document.title"), "local");
        std::this_thread::sleep_for(100ms);
    }
    pump([&] {
        page::end_page_view_render(slot);
        slot.reset();
        return 0;
    });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    auto reached = site.reached();
    EXPECT_TRUE(reached.contains("/slow/beacon") && reached.contains("/slow/keepalive"));
    for (const char* path : {"/leaked/slow/beacon", "/leaked/slow/keepalive"})
        EXPECT_FALSE(reached.contains(path)) << "the earlier public page reached " << path;
}
