// The three OAuth commands through the real command harness, with curl as the browser, on the
// real port 1455. Each test enters a network namespace of its own first (CTest runs every test
// in a process of its own), so nothing on the machine, and no other test, meets this port.

#include "support/isolated_home.hpp"
#include "support/live_harness.hpp"
#include "support/subprocess.hpp"
#include "support/loopback_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

using namespace test_support;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

constexpr uint16_t PORT = 1455;

// Moves this thread, and so every child it starts, into a new network namespace whose loopback
// interface is up. As root a plain namespace; otherwise one inside a new user namespace.
std::optional<std::string> enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    Fd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0)
        return std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
    request.ifr_flags |= IFF_UP;
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0)
        return std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
    return std::nullopt;
}

std::string program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path ? path : "/usr/bin:/bin"; !rest.empty();) {
        size_t colon = rest.find(':');
        std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

struct Curl {
    int exit_code;
    std::string out; // the status line, the headers and the page, as received
};

Curl curl(const std::string& target) {
    static const std::string program = program_on_path("curl");
    auto run = test_support::run({program, "-si", "--max-time", "30", "http://127.0.0.1:1455" + target},
                                 {.timeout_ms = 60000});
    return {run.exit_code, run.out};
}

// vantle-invoke kept running, so that calls can be made one at a time while a wait is open;
// the answers are compared as written.
class OAuthHarness {
  public:
    void call(const std::string& name, const Json& args = Json::object()) {
        m_harness.send(Json{{"cmd", name}, {"args", args}});
    }
    // The next answer line as written, or nothing when none comes within `timeout`.
    std::optional<std::string> next(std::chrono::milliseconds timeout = 30s) { return m_harness.next_text(timeout); }

  private:
    IsolatedHome m_home{"vantle-oauth"};
    LiveHarness m_harness{m_home.path()};
};

const Json PAGES = {{"signedIn", "Signed in & ready: <close> this tab"},
                    {"cancelled", "Sign-in \"cancelled\""},
                    {"stale", "It's an old link \xE2\x80\x94 caf\xC3\xA9 <try again>"}};

const std::string PAGE_START = "<!doctype html><meta charset=\"utf-8\"><title>Vantle</title>"
                               "<p style=\"font:16px system-ui;margin:48px auto;max-width:480px\">";

std::string answer(const std::string& status, const std::string& escaped) {
    std::string page = PAGE_START + escaped + "</p>";
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

class OAuthInvoke : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = enter_private_network())
            GTEST_FAIL() << "no private network namespace: " << *why;
        ASSERT_FALSE(program_on_path("curl").empty()) << "curl is not installed";
        m_harness.emplace();
    }
    OAuthHarness& harness() { return *m_harness; }

  private:
    std::optional<OAuthHarness> m_harness;
};

} // namespace

TEST_F(OAuthInvoke, WaitWithoutListenIsNotListening) {
    harness().call("chatgpt_oauth_wait");
    EXPECT_EQ(harness().next(), R"({"error":"not-listening"})");
}

TEST_F(OAuthInvoke, SignInWithACode) {
    harness().call("chatgpt_oauth_listen", {{"state", "s1"}, {"pages", PAGES}});
    EXPECT_EQ(harness().next(), R"({"ok":null})");
    harness().call("chatgpt_oauth_wait");

    Curl stale = curl("/auth/callback?state=x");
    EXPECT_EQ(stale.exit_code, 0);
    // A page of 167 characters and 170 bytes: the dash and the "é" take several bytes each.
    EXPECT_EQ(stale.out,
              answer("400 Bad Request", "It's an old link \xE2\x80\x94 caf\xC3\xA9 &lt;try again&gt;"));
    EXPECT_NE(stale.out.find("Content-Length: 170\r\n"), std::string::npos) << stale.out;

    Curl icon = curl("/favicon.ico");
    EXPECT_EQ(icon.out, answer("404 Not Found", ""));

    Curl signed_in = curl("/auth/callback?state=s1&code=c&client_id=k");
    EXPECT_EQ(signed_in.out, answer("200 OK", "Signed in &amp; ready: &lt;close&gt; this tab"));
    EXPECT_EQ(harness().next(), R"({"ok":{"kind":"code","code":"c","clientId":"k"}})");

    Curl after = curl("/auth/callback?state=s1&code=c");
    EXPECT_EQ(after.exit_code, 7) << "curl reached a closed listener: " << after.out;
}

TEST_F(OAuthInvoke, SignInDenied) {
    harness().call("chatgpt_oauth_listen", {{"state", "s0"}, {"pages", PAGES}});
    EXPECT_EQ(harness().next(), R"({"ok":null})");
    // A new listen replaces the first sign-in before anything waits.
    harness().call("chatgpt_oauth_listen", {{"state", "s1"}, {"pages", PAGES}});
    EXPECT_EQ(harness().next(), R"({"ok":null})");
    harness().call("chatgpt_oauth_wait");
    Curl denied = curl("/auth/callback?state=s1&error=access_denied");
    EXPECT_EQ(denied.out, answer("200 OK", "Sign-in &quot;cancelled&quot;"));
    EXPECT_EQ(harness().next(), R"({"ok":{"kind":"denied"}})");
}

TEST_F(OAuthInvoke, PortHeldByAnotherSocket) {
    Fd holder = hold_port(PORT);
    ASSERT_TRUE(holder);
    harness().call("chatgpt_oauth_listen", {{"state", "s1"}, {"pages", PAGES}});
    EXPECT_EQ(harness().next(), R"({"error":"port-in-use"})");
    harness().call("chatgpt_oauth_wait");
    EXPECT_EQ(harness().next(), R"({"error":"not-listening"})");
}

TEST_F(OAuthInvoke, CancelDuringAnIdleWait) {
    harness().call("chatgpt_oauth_listen", {{"state", "s1"}, {"pages", PAGES}});
    EXPECT_EQ(harness().next(), R"({"ok":null})");
    harness().call("chatgpt_oauth_wait");
    EXPECT_EQ(curl("/auth/callback?state=s2").out.substr(0, 25), "HTTP/1.1 400 Bad Request\r");
    harness().call("chatgpt_oauth_cancel", {{"state", "s2"}});
    harness().call("chatgpt_oauth_cancel", {{"state", "s1"}});
    // Answers come in call order: the wait's first.
    EXPECT_EQ(harness().next(), R"({"ok":{"kind":"cancelled"}})");
    EXPECT_EQ(harness().next(), R"({"ok":null})");
    EXPECT_EQ(harness().next(), R"({"ok":null})");
    EXPECT_TRUE(refused(PORT));
    // The port is free for the next sign-in.
    harness().call("chatgpt_oauth_listen", {{"state", "s3"}, {"pages", PAGES}});
    EXPECT_EQ(harness().next(), R"({"ok":null})");
}

TEST_F(OAuthInvoke, ArgumentsThatDoNotDecodeChangeNothing) {
    // Nothing at all before a valid listen...
    const std::string listen = "invalid args `pages` for command `chatgpt_oauth_listen`: ";
    struct Case {
        const char* name;
        Json args;
        std::string error;
    } cases[] = {
        {"no stale",
         {{"state", "s2"}, {"pages", {{"signedIn", "a"}, {"cancelled", "b"}}}},
         listen + "missing field `stale`"},
        {"a number",
         {{"state", "s2"}, {"pages", {{"signedIn", 5}, {"cancelled", "b"}, {"stale", "c"}}}},
         listen + "invalid type: integer `5`, expected a string"},
        {"not an object",
         {{"state", "s2"}, {"pages", "x"}},
         listen + "invalid type: string \"x\", expected struct CallbackPages"},
        {"no state",
         {{"pages", PAGES}},
         "invalid args `state` for command `chatgpt_oauth_listen`: command chatgpt_oauth_listen missing "
         "required key state"},
        {"no pages", {{"state", "s2"}}, listen + "command chatgpt_oauth_listen missing required key pages"},
    };
    for (const auto& c : cases) {
        harness().call("chatgpt_oauth_listen", c.args);
        EXPECT_EQ(harness().next(), (Json{{"error", c.error}}.dump())) << c.name;
    }
    harness().call("chatgpt_oauth_wait");
    EXPECT_EQ(harness().next(), R"({"error":"not-listening"})");
    EXPECT_TRUE(refused(PORT));

    // ...and nothing of the sign-in in progress after one: s1 is still the one served.
    harness().call("chatgpt_oauth_listen", {{"state", "s1"}, {"pages", PAGES}});
    EXPECT_EQ(harness().next(), R"({"ok":null})");
    for (const auto& c : cases) {
        harness().call("chatgpt_oauth_listen", c.args);
        EXPECT_EQ(harness().next(), (Json{{"error", c.error}}.dump())) << c.name;
    }
    harness().call("chatgpt_oauth_cancel", Json::object());
    const Json no_state = {{"error", "invalid args `state` for command `chatgpt_oauth_cancel`: command "
                                     "chatgpt_oauth_cancel missing required key state"}};
    EXPECT_EQ(harness().next(), no_state.dump());
    harness().call("chatgpt_oauth_wait");
    EXPECT_EQ(curl("/auth/callback?state=s2&code=c").out.substr(0, 25), "HTTP/1.1 400 Bad Request\r");
    EXPECT_EQ(curl("/auth/callback?state=s1").exit_code, 0);
    EXPECT_EQ(harness().next(), R"({"ok":{"kind":"denied"}})");

    // An extra member is ignored, and the empty state value is a state value.
    Json pages = PAGES;
    pages["extra"] = 1;
    harness().call("chatgpt_oauth_listen", {{"state", ""}, {"pages", pages}});
    EXPECT_EQ(harness().next(), R"({"ok":null})");
    harness().call("chatgpt_oauth_wait");
    EXPECT_EQ(curl("/auth/callback?state=&code=%C3%A9+x").exit_code, 0);
    EXPECT_EQ(harness().next(), "{\"ok\":{\"kind\":\"code\",\"code\":\"\xC3\xA9 x\"}}");
}
