// Serving a real listener on 127.0.0.1 (a free port per test, so tests run side by side): each
// connection from a plain TCP client is answered, and only the right callback settles the wait.

#include "credentials/oauth_callback.hpp"
#include "credentials/oauth_loopback.hpp"
#include "support/loopback_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <poll.h>
#include <thread>

using namespace vantle::credentials;
using namespace test_support;
using namespace std::chrono_literals;
using Kind = OAuthLoopbackState::Kind;
using Outcome = base::Result<OAuthLoopbackState>;

namespace {

// Plays the browser: sends raw bytes to a listening sign-in and compares the full answer and the
// outcome of the wait. SignIn binds its port in the constructor, start_wait begins serving on a
// thread, and outcome collects the result once. A request that is no readable callback GET gets a
// 404, a callback with the wrong state gets a 400, and both leave the wait running. A callback
// with the right state gets a 200 and ends it, as Code when it carries a code and as Denied when
// it does not.
const CallbackPages PAGES{"Signed in <ok>", "Sign-in \"cancelled\"", "Stale & old"};

// Expected answers come from the same function that the credentials code provides, so these tests
// check which answer is chosen, not how its text is formatted.
std::string answer(std::string_view status, std::string_view text) {
    return callback_answer(status, text);
}
// These constants must stay below PAGES: within one file, globals are initialised in order of
// definition, and they read its texts.
const std::string NOT_FOUND = answer("404 Not Found", "");
const std::string STALE = answer("400 Bad Request", PAGES.stale);
const std::string SIGNED_IN = answer("200 OK", PAGES.signed_in);
const std::string CANCELLED = answer("200 OK", PAGES.cancelled);

// Extra headers must each end in \r\n, because the empty line that closes the head is appended
// directly after them.
std::string get(std::string_view target, std::string_view extra_headers = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra_headers) +
           "\r\n";
}

// get adds a Host line of its own, so 63 lines here make 64 in the request, which is accepted, and
// 64 make 65, which is answered with a 404.
std::string header_lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Line-" + std::to_string(i) + ": v\r\n";
    return lines;
}

// One sign-in on a free port, its wait running on a thread of its own.
class SignIn {
  public:
    // The port in the given options is always replaced. Listening starts here, so clients can
    // connect before start_wait. A failure is reported with EXPECT because ASSERT returns from the
    // function, which a constructor does not allow.
    explicit SignIn(std::string state = "s1", LoopbackOptions options = {}) : m_state(std::move(state)) {
        options.port = free_port();
        m_loopback.emplace(std::move(options));
        auto listening = m_loopback->listen(m_state, PAGES);
        EXPECT_TRUE(listening) << (listening ? "" : listening.error().message);
    }
    // A test that leaves early on a failed ASSERT still has a wait running on this object.
    // Cancelling first lets it end soon; joining alone could last until the sign-in expires. After
    // outcome() the future is no longer valid and there is nothing to do.
    ~SignIn() {
        if (m_wait.valid()) {
            m_loopback->cancel(m_state);
            m_wait.wait();
        }
    }

    void start_wait() {
        // The thread captures this, so a SignIn must stay in place and alive until the wait ends.
        m_wait = std::async(std::launch::async, [this] { return m_loopback->wait(); });
    }
    // The wait's outcome; a watchdog fails the test instead of hanging.
    Outcome outcome() {
        if (m_wait.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            return std::unexpected(oauth_error(OAuthLoopbackError::Failed));
        }
        return m_wait.get();
    }
    // Polls without blocking. The valid() check comes first because wait_for on a spent future is
    // undefined.
    bool waiting() { return m_wait.valid() && m_wait.wait_for(0s) != std::future_status::ready; }

    uint16_t port() const { return m_loopback->options().port; }
    ChatGPTOAuthLoopback& loopback() { return *m_loopback; }

  private:
    std::string m_state;
    // Optional so that it can be built in the constructor body, after the port has been put into
    // the options.
    std::optional<ChatGPTOAuthLoopback> m_loopback;
    std::future<Outcome> m_wait;
};

} // namespace

TEST(OAuthServing, RequestsThatDoNotSettleAreAnsweredAndServingGoesOn) {
    LoopbackOptions options;
    options.receive_timeout = 300ms; // the silent peer's wait
    SignIn sign_in("s1", options);
    sign_in.start_wait();
    // One sign-in serves the whole table, so each case also shows that the one before it left the
    // listener working. Some cases turn on decoding: "s1%20" becomes "s1 " and no longer matches,
    // and of two state pairs the first counts, so x before s1 is stale. The path
    // "/auth/./callback" resolves to the callback, which is why it gets a 400 for its state and
    // not a 404.
    struct Case {
        const char* name;
        std::string request;
        AfterSend after;
        // Refers to one of the constants above, which outlive the table.
        const std::string& answer;
    } cases[] = {
        {"POST", "POST /auth/callback?state=s1&code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         AfterSend::KeepOpen, NOT_FOUND},
        {"lower-case get", "get /auth/callback?state=s1&code=c HTTP/1.1\r\n\r\n", AfterSend::KeepOpen,
         NOT_FOUND},
        {"a slash added", get("/auth/callback/?state=s1&code=c"), AfterSend::KeepOpen, NOT_FOUND},
        {"the tab icon", get("/favicon.ico"), AfterSend::KeepOpen, NOT_FOUND},
        {"absolute form", get("http://127.0.0.1/auth/callback?state=s1&code=c"), AfterSend::KeepOpen,
         NOT_FOUND},
        {"another authority", get("@127.0.0.1/auth/callback?state=s1&code=c"), AfterSend::KeepOpen,
         NOT_FOUND},
        {"65 header lines", get("/auth/callback?state=s1&code=c", header_lines(64)), AfterSend::KeepOpen,
         NOT_FOUND},
        {"not UTF-8", get("/auth/callback?state=s1&code=c", "X-Name: caf\xE9\r\n"), AfterSend::KeepOpen,
         NOT_FOUND},
        {"not UTF-8 in the target", get("/auth/callback?state=s1&code=\xFF"), AfterSend::KeepOpen, NOT_FOUND},
        {"a head over 16384 bytes",
         get("/auth/callback?state=s1&code=c", "X-Long: " + std::string(17000, 'a')), AfterSend::KeepOpen,
         NOT_FOUND},
        {"ends before the empty line", "GET /auth/callback?state=s1&code=c HTTP/1.1\r\nHost: x\r\n",
         AfterSend::EndSending, NOT_FOUND},
        {"a silent peer", "", AfterSend::KeepOpen, NOT_FOUND},
        {"no state", get("/auth/callback?code=c"), AfterSend::KeepOpen, STALE},
        {"a state one byte off", get("/auth/callback?state=s2&code=c"), AfterSend::KeepOpen, STALE},
        {"a longer state", get("/auth/callback?state=s1%20&code=c"), AfterSend::KeepOpen, STALE},
        {"the second state pair", get("/auth/callback?state=x&state=s1&code=c"), AfterSend::KeepOpen, STALE},
        {"a dot segment reaches the callback", get("/auth/./callback?state=x"), AfterSend::KeepOpen, STALE},
    };
    for (const auto& c : cases) {
        auto got = round_trip(sign_in.port(), c.request, c.after);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.answer) << c.name;
        // The answer alone does not prove that the wait survived, so it is polled after each
        // request.
        EXPECT_TRUE(sign_in.waiting()) << c.name;
    }
    auto settled = round_trip(sign_in.port(), get("/auth/callback?state=s1&code=c"));
    ASSERT_TRUE(settled);
    EXPECT_EQ(*settled, SIGNED_IN);
    // Only this last request settles the sign-in, although many before it carried the same state
    // and code.
    EXPECT_EQ(sign_in.outcome(), (OAuthLoopbackState{Kind::Code, "c", std::nullopt}));
    EXPECT_TRUE(refused(sign_in.port()));
}

TEST(OAuthServing, CallbacksThatSettle) {
    // Query values are form-decoded: "a+b%2Bc" gives "a b+c", and "c%2Bd" gives "c+d". The first
    // of repeated names wins, an empty client_id counts as none, and an empty code as a denial. An
    // escaped %FF is plain ASCII on the wire, so the request is accepted and the bad byte decodes
    // to the replacement character EF BF BD; the table above sends the raw byte and gets a 404.
    struct Case {
        std::string state;
        std::string request;
        const std::string& answer;
        OAuthLoopbackState outcome;
    } cases[] = {
        {"s1", get("/auth/callback?state=s1&code=c"), SIGNED_IN, {Kind::Code, "c", std::nullopt}},
        {"s1",
         get("/auth/callback?code=c%2Bd&state=s1&client_id=app_1"),
         SIGNED_IN,
         {Kind::Code, "c+d", "app_1"}},
        {"s1", get("/auth/callback?state=s1&code=c&client_id="), SIGNED_IN, {Kind::Code, "c", std::nullopt}},
        {"s1",
         get("/auth/callback?state=s1&code=c&code=d&client_id=k&client_id=l"),
         SIGNED_IN,
         {Kind::Code, "c", "k"}},
        {"s1", get("/auth/callback?state=s1"), CANCELLED, {Kind::Denied, {}, {}}},
        {"s1", get("/auth/callback?state=s1&code="), CANCELLED, {Kind::Denied, {}, {}}},
        {"s1", get("/auth/callback?state=s1&error=access_denied"), CANCELLED, {Kind::Denied, {}, {}}},
        {"a b+c", get("/auth/callback?state=a+b%2Bc&code=x"), SIGNED_IN, {Kind::Code, "x", std::nullopt}},
        {"caf\xC3\xA9",
         get("/auth/callback?state=caf%C3%A9&code=x"),
         SIGNED_IN,
         {Kind::Code, "x", std::nullopt}},
        {"s1", get("/auth/callback?state=s1&state=x&code=c"), SIGNED_IN, {Kind::Code, "c", std::nullopt}},
        {"", get("/auth/callback?state=&code=c"), SIGNED_IN, {Kind::Code, "c", std::nullopt}},
        {"s1", get("/auth/./callback?state=s1&code=c"), SIGNED_IN, {Kind::Code, "c", std::nullopt}},
        {"s1", get("/auth/%2E/callback?state=s1&code=c"), SIGNED_IN, {Kind::Code, "c", std::nullopt}},
        {"s1", get("/auth/callback?state=s1&code=c#fragment"), SIGNED_IN, {Kind::Code, "c", std::nullopt}},
        {"s1",
         get("/auth/callback?state=s1&code=c", header_lines(63)),
         SIGNED_IN,
         {Kind::Code, "c", std::nullopt}},
        {"s1",
         "GET /auth/callback?state=s1&code=c HTTP/1.0\r\n\r\n",
         SIGNED_IN,
         {Kind::Code, "c", std::nullopt}},
        {"s1",
         "GET /auth/callback?state=s1&code=%FF HTTP/1.1\r\n\r\n",
         SIGNED_IN,
         {Kind::Code, "\xEF\xBF\xBD", std::nullopt}},
    };
    for (const auto& c : cases) {
        // Settling uses up the listener, so each case needs a sign-in of its own.
        SignIn sign_in(c.state);
        sign_in.start_wait();
        auto got = round_trip(sign_in.port(), c.request);
        ASSERT_TRUE(got) << c.request;
        EXPECT_EQ(*got, c.answer) << c.request;
        EXPECT_EQ(sign_in.outcome(), c.outcome) << c.request;
        // Checked after the outcome, since the socket has to be closed by the time the wait
        // returns.
        EXPECT_TRUE(refused(sign_in.port())) << c.request;
    }
}

TEST(OAuthServing, TheReceiveLimitOfASilentPeerDoesNotEndServing) {
    LoopbackOptions options;
    options.receive_timeout = 200ms;
    SignIn sign_in("s1", options);
    sign_in.start_wait();
    Fd silent = connect_to(sign_in.port());
    ASSERT_TRUE(silent);
    // Nothing is sent; the read ends when the listener gives up on the peer, answers and closes.
    auto got = read_to_end(silent.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, NOT_FOUND);
    // A peer that sends the request in pieces, slower than one receive but inside the limit.
    Fd slow = connect_to(sign_in.port());
    ASSERT_TRUE(slow);
    // The cuts fall inside the word "state" and inside the final \r\n\r\n, so the end of the head
    // is found only if the pieces are joined before searching. The two pauses add up to 100 ms,
    // half of the 200 ms limit.
    ASSERT_TRUE(send_all(slow.get(), "GET /auth/callback?sta"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(send_all(slow.get(), "te=s1&code=c HTTP/1.1\r\n\r"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(send_all(slow.get(), "\n"));
    got = read_to_end(slow.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, SIGNED_IN);
    EXPECT_EQ(sign_in.outcome(), (OAuthLoopbackState{Kind::Code, "c", std::nullopt}));
}

// A client that sends a byte now and then, each well inside a receive's wait, gets the 5 s of
// the whole request and no more: its connection is answered and closed, and the real callback
// that comes after it settles the sign-in.
TEST(OAuthServing, ADrippingClientIsDroppedAndTheCallbackAfterItIsServed) {
    SignIn sign_in; // the listener's own limits
    sign_in.start_wait();
    Fd drip = connect_to(sign_in.port());
    ASSERT_TRUE(drip);
    // Far longer than the loop can send: the first line alone is 48 bytes and at most 30 go out,
    // so the answer cannot come from a finished request.
    const std::string request = get("/auth/callback?state=s1&code=drip", header_lines(40));
    std::optional<std::string> answered;
    // One byte a second, for at most 30 s; the listener ends the request long before.
    for (size_t sent = 0; sent < 30 && !answered; ++sent) {
        pollfd closed{drip.get(), POLLIN, 0};
        // Doubles as the one-second timer between bytes. A positive result means that an answer or
        // a close has arrived, so sending stops and the rest is read.
        if (::poll(&closed, 1, 1000) > 0) {
            answered = read_to_end(drip.get());
            break;
        }
        // A failed send leaves answered empty, which the assertion after the loop reports.
        if (!send_all(drip.get(), request.substr(sent, 1)))
            break;
    }
    ASSERT_TRUE(answered) << "the dripping client still held the listener";
    EXPECT_EQ(*answered, NOT_FOUND);
    // The dripped request was cut off, so it must not have settled anything.
    EXPECT_TRUE(sign_in.waiting());

    auto settled = round_trip(sign_in.port(), get("/auth/callback?state=s1&code=c"));
    ASSERT_TRUE(settled);
    EXPECT_EQ(*settled, SIGNED_IN);
    EXPECT_EQ(sign_in.outcome(), (OAuthLoopbackState{Kind::Code, "c", std::nullopt}));
}

TEST(OAuthServing, ExpiresWhenNothingSettlesItInTime) {
    LoopbackOptions options;
    options.expiry = 1s;
    SignIn sign_in("s1", options);
    sign_in.start_wait();
    // A stale callback inside the second is still answered, but it does not settle the sign-in,
    // which goes on to expire.
    auto stale = round_trip(sign_in.port(), get("/auth/callback?state=x"));
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, STALE);
    // Expiry is an ordinary outcome with no code or client id, not an error.
    EXPECT_EQ(sign_in.outcome(), (OAuthLoopbackState{Kind::Expired, {}, {}}));
    EXPECT_TRUE(refused(sign_in.port()));
}

TEST(OAuthServing, AnswersTheRequestsWaitingInTheBacklogOneAtATime) {
    SignIn sign_in;
    std::vector<Fd> waiting;
    for (int i = 0; i < 5; ++i) {
        // The kernel completes these connections and buffers their requests while the socket
        // merely listens, so all five are in place before anything accepts. Keeping the
        // descriptors in the vector holds them open.
        waiting.push_back(connect_to(sign_in.port()));
        ASSERT_TRUE(waiting.back());
        ASSERT_TRUE(send_all(waiting.back().get(), get("/auth/callback?state=old")));
    }
    sign_in.start_wait();
    for (auto& fd : waiting) {
        // Blocks until the listener closes this connection, so the loop ends only when all five
        // have been answered.
        auto got = read_to_end(fd.get());
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, STALE);
    }
    // The right state without a code: the backlog of old requests did not use up the sign-in, and
    // this one ends it as Denied.
    auto settled = round_trip(sign_in.port(), get("/auth/callback?state=s1"));
    ASSERT_TRUE(settled);
    EXPECT_EQ(*settled, CANCELLED);
    EXPECT_EQ(sign_in.outcome(), (OAuthLoopbackState{Kind::Denied, {}, {}}));
}
