// Listen, wait and cancel on the state itself, on a free port per test: the two slots, the
// shared cancel flag and binding while the port is held.

#include "credentials/oauth_callback.hpp"
#include "credentials/oauth_loopback.hpp"
#include "support/loopback_client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <thread>

using namespace vantle::credentials;
using namespace test_support;
using namespace std::chrono_literals;
using Kind = OAuthLoopbackState::Kind;
using Outcome = base::Result<OAuthLoopbackState>;

namespace {

// Runs listen, wait and cancel against real sockets and uses TCP connections as the probe. A
// listen parks a bound listener, a wait takes it over and blocks, and a cancel reaches either one
// by its state string. Tests that need a running wait start it on a thread with start_wait, prove
// it is serving with expect_serving, then collect the result with outcome_of. A refused connection
// is the sign that the listener's socket is closed. The last tests call the bind and accept tasks
// directly to force their failures.
const CallbackPages PAGES{"in", "cancelled", "stale"};

std::string get(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

LoopbackOptions on_free_port() {
    LoopbackOptions options;
    options.port = free_port();
    return options;
}

// The async policy forces a thread; a deferred wait would never start while outcome_of polls it.
// The lambda holds a reference, so the loopback must outlive the future, whose destructor blocks
// until the wait returns.
std::future<Outcome> start_wait(ChatGPTOAuthLoopback& loopback) {
    return std::async(std::launch::async, [&loopback] { return loopback.wait(); });
}

Outcome outcome_of(std::future<Outcome>& wait) {
    if (wait.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end";
        return std::unexpected(oauth_error(OAuthLoopbackError::Failed));
    }
    // Getting the result empties the future, so call this once per wait.
    return wait.get();
}

// Serving has begun once a stale request is answered.
void expect_serving(uint16_t port) {
    // No test listens with the state "nobody", so this probe cannot settle the wait. Reading an
    // answer matters: a bare connect would succeed from the backlog before anyone accepts.
    auto got = round_trip(port, get("/auth/callback?state=nobody"));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("HTTP/1.1 400 Bad Request\r\n")) << *got;
}

// A cancelled sign-in carries neither a code nor a client id.
const OAuthLoopbackState CANCELLED{Kind::Cancelled, {}, {}};

} // namespace

TEST(OAuthListener, WaitWithoutAListenerIsNotListening) {
    ChatGPTOAuthLoopback loopback(on_free_port());
    EXPECT_EQ(loopback.wait(), std::unexpected(oauth_error(OAuthLoopbackError::NotListening)));
    auto taken = loopback.take_listener();
    ASSERT_TRUE(taken);
    // Two layers: the call itself succeeds, and the value inside is empty because nothing was
    // parked.
    EXPECT_FALSE(*taken);
}

TEST(OAuthListener, ASecondWaitWhileTheFirstServesIsNotListening) {
    ChatGPTOAuthLoopback loopback(on_free_port());
    ASSERT_TRUE(loopback.listen("s1", PAGES));
    auto first = start_wait(loopback);
    expect_serving(loopback.options().port);
    // The first wait has already taken the parked listener, so this call returns at once instead
    // of sharing it or blocking.
    EXPECT_EQ(loopback.wait(), std::unexpected(oauth_error(OAuthLoopbackError::NotListening)));
    loopback.cancel("s1");
    EXPECT_EQ(outcome_of(first), CANCELLED);
}

TEST(OAuthListener, ListenParksABoundListenerUntilAWaitTakesIt) {
    ChatGPTOAuthLoopback loopback(on_free_port());
    uint16_t port = loopback.options().port;
    // Baseline for the last check: nothing answers on the port before listen.
    ASSERT_TRUE(refused(port));
    ASSERT_TRUE(loopback.listen("s1", PAGES));
    // Taking the listener by hand stands in for a wait, so nothing ever accepts on it.
    auto taken = loopback.take_listener();
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((*taken)->state, "s1");
    EXPECT_EQ((*taken)->pages.stale, "stale");
    EXPECT_FALSE((*taken)->cancel->load());
    // A connection waits in the backlog of the parked listener, unanswered.
    Fd parked = connect_to(port);
    EXPECT_TRUE(parked);
    // Destroying the taken listener closes its socket. The refusal that follows shows that the
    // loopback kept no second descriptor open.
    taken->reset();
    EXPECT_TRUE(refused(port));
}

TEST(OAuthListener, ListenTwiceClosesTheFirstListenerBeforeBinding) {
    LoopbackOptions options = on_free_port();
    // Copied out now, because the options are moved into the loopback below.
    uint16_t port = options.port;
    int binds = 0;
    bool first_closed = false;
    // The hook runs just before a bind. On its second call, made by the second listen, it records
    // whether the first socket is already gone; checking after listen returned would be too late,
    // as the new listener then answers on the same port.
    options.before_bind_for_testing = [&] {
        if (++binds == 2)
            first_closed = refused(port);
    };
    ChatGPTOAuthLoopback loopback(std::move(options));
    ASSERT_TRUE(loopback.listen("first", PAGES));
    ASSERT_TRUE(loopback.listen("second", PAGES));
    EXPECT_TRUE(first_closed);
    auto wait = start_wait(loopback);
    // The replaced state is stale even with a code, so this request gets a 400 and the wait goes
    // on until "second" arrives.
    auto stale = round_trip(port, get("/auth/callback?state=first&code=c"));
    ASSERT_TRUE(stale);
    EXPECT_TRUE(stale->starts_with("HTTP/1.1 400 "));
    ASSERT_TRUE(round_trip(port, get("/auth/callback?state=second&code=c")));
    EXPECT_EQ(outcome_of(wait), (OAuthLoopbackState{Kind::Code, "c", std::nullopt}));
}

TEST(OAuthListener, ListenWhileAWaitServesCancelsThatWait) {
    ChatGPTOAuthLoopback loopback(on_free_port());
    uint16_t port = loopback.options().port;
    ASSERT_TRUE(loopback.listen("first", PAGES));
    auto first = start_wait(loopback);
    expect_serving(port);
    // The serving task lets the port go within one idle pause, inside listen's retries.
    ASSERT_TRUE(loopback.listen("second", PAGES));
    // The replaced wait ends with an ordinary Cancelled outcome, not an error.
    EXPECT_EQ(outcome_of(first), CANCELLED);
    auto second = start_wait(loopback);
    ASSERT_TRUE(round_trip(port, get("/auth/callback?state=second")));
    EXPECT_EQ(outcome_of(second), (OAuthLoopbackState{Kind::Denied, {}, {}}));
}

TEST(OAuthListener, CancelDuringAnIdleWait) {
    ChatGPTOAuthLoopback loopback(on_free_port());
    uint16_t port = loopback.options().port;
    ASSERT_TRUE(loopback.listen("s1", PAGES));
    auto wait = start_wait(loopback);
    // Makes sure the cancel meets a wait that is serving, not a listener that is still parked.
    expect_serving(port);
    loopback.cancel("s1");
    EXPECT_EQ(outcome_of(wait), CANCELLED);
    EXPECT_TRUE(refused(port));
}

TEST(OAuthListener, CancelOfAnUnservedListenerFreesThePort) {
    ChatGPTOAuthLoopback loopback(on_free_port());
    uint16_t port = loopback.options().port;
    ASSERT_TRUE(loopback.listen("s1", PAGES));
    loopback.cancel("s1");
    // No wait is running here, so cancel itself must have closed the socket before returning.
    EXPECT_TRUE(refused(port));
    EXPECT_EQ(loopback.wait(), std::unexpected(oauth_error(OAuthLoopbackError::NotListening)));
}

TEST(OAuthListener, ACancelThatMatchesNothingChangesNothing) {
    ChatGPTOAuthLoopback loopback(on_free_port());
    uint16_t port = loopback.options().port;
    ASSERT_TRUE(loopback.listen("s1", PAGES));
    // A different state, a prefix, a trailing space, another case and an empty string: the match
    // must be exact. These go to the parked listener; the "s1\n" below tries the same on the
    // serving one.
    for (const char* other : {"s2", "s", "s1 ", "S1", ""})
        loopback.cancel(other);
    auto wait = start_wait(loopback);
    expect_serving(port);
    loopback.cancel("s1\n");
    ASSERT_TRUE(round_trip(port, get("/auth/callback?state=s1&code=c&client_id=k")));
    EXPECT_EQ(outcome_of(wait), (OAuthLoopbackState{Kind::Code, "c", "k"}));
}

TEST(OAuthListener, CancelWhileBindingFailsTheListenAndKeepsNoListener) {
    LoopbackOptions options = on_free_port();
    uint16_t port = options.port;
    // The hook has to be in the options before the loopback exists, so it goes through this
    // pointer, which is set before listen runs the hook.
    ChatGPTOAuthLoopback* self = nullptr;
    // Runs on the thread that is inside listen, so listen must not hold a plain mutex that cancel
    // also takes, or the test would hang.
    options.before_bind_for_testing = [&] { self->cancel("s1"); };
    ChatGPTOAuthLoopback loopback(std::move(options));
    self = &loopback;
    EXPECT_EQ(loopback.listen("s1", PAGES), std::unexpected(oauth_error(OAuthLoopbackError::Failed)));
    EXPECT_TRUE(refused(port));
    auto taken = loopback.take_listener();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
}

TEST(OAuthListener, CancelAfterTheWaitEndedIsHarmless) {
    ChatGPTOAuthLoopback loopback(on_free_port());
    uint16_t port = loopback.options().port;
    ASSERT_TRUE(loopback.listen("s1", PAGES));
    auto wait = start_wait(loopback);
    ASSERT_TRUE(round_trip(port, get("/auth/callback?state=s1&code=c")));
    EXPECT_EQ(outcome_of(wait), (OAuthLoopbackState{Kind::Code, "c", std::nullopt}));
    // The sign-in is over, so neither call finds anything to stop. The Denied outcome further down
    // shows that no cancel flag leaks into the next sign-in, which would otherwise end as
    // Cancelled.
    loopback.cancel("s1");
    loopback.cancel("s1");
    EXPECT_EQ(loopback.wait(), std::unexpected(oauth_error(OAuthLoopbackError::NotListening)));
    // A new sign-in works as before.
    ASSERT_TRUE(loopback.listen("s2", PAGES));
    auto again = start_wait(loopback);
    ASSERT_TRUE(round_trip(port, get("/auth/callback?state=s2")));
    EXPECT_EQ(outcome_of(again), (OAuthLoopbackState{Kind::Denied, {}, {}}));
}

TEST(OAuthListener, APortHeldByAnotherSocketIsInUse) {
    // Port 0 lets the system choose; the real number is read back from the socket below.
    Fd holder = hold_port(0);
    ASSERT_TRUE(holder);
    LoopbackOptions options;
    options.port = port_of(holder.get());
    ChatGPTOAuthLoopback loopback(std::move(options));
    EXPECT_EQ(loopback.listen("s1", PAGES), std::unexpected(oauth_error(OAuthLoopbackError::PortInUse)));
    EXPECT_EQ(loopback.wait(), std::unexpected(oauth_error(OAuthLoopbackError::NotListening)));
    // The sign-in stays the current one: a bind that succeeds later is not needed for cancel.
    loopback.cancel("s1");
}

TEST(OAuthListener, ThePortComingFreeDuringTheRetriesIsTaken) {
    Fd holder = hold_port(0);
    ASSERT_TRUE(holder);
    uint16_t port = port_of(holder.get());
    auto bound = std::async(std::launch::async, [port] { return bind_loopback_task(port); });
    // Let go while the task still retries: its limit is 500 ms of retries.
    std::this_thread::sleep_for(150ms);
    // Assigning an empty Fd closes the held socket and frees the port.
    holder = Fd();
    auto socket = bound.get();
    ASSERT_TRUE(socket);
    EXPECT_EQ(port_of(socket->get()), port);
}

TEST(OAuthListener, BindFailsAtOnceForOtherReasons) {
    // With no descriptor left, opening the socket fails: not "in use", so no retry.
    uint16_t port = free_port();
    // The limit applies to the whole process, so it is saved here and put back before the results
    // are checked.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit drops, so it can be raised again without privileges. A low value also
    // keeps the filling loop short.
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(null);
    std::vector<Fd> filler;
    // Duplicates the descriptor until dup fails, which leaves none free. The vector keeps the
    // copies open.
    for (Fd fd(::dup(null.get())); fd; fd = Fd(::dup(null.get())))
        filler.push_back(std::move(fd));
    auto socket = bind_loopback_task(port);
    filler.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(socket);
    // Reading error() from a result that holds a value is undefined, hence the guard.
    EXPECT_EQ(socket ? std::nullopt : socket.error().kind.as<OAuthLoopbackError>(),
              OAuthLoopbackError::Failed);
}

TEST(OAuthListener, ServingFailsWhenTheListenerCannotAccept) {
    // Stays false, so the failures below cannot come from a cancel.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // A socket that never listened: accept fails for good.
    int unlistened = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unlistened, 0);
    // The descriptor now belongs to the listener; the plain number is kept just to ask afterwards
    // whether it is still open.
    auto outcome = accept_callback_task(PendingListener{"s1", PAGES, cancel, base::UniqueFd(unlistened)}, {});
    EXPECT_EQ(outcome, std::unexpected(oauth_error(OAuthLoopbackError::Failed)));
    // Closed on the way out.
    EXPECT_EQ(::fcntl(unlistened, F_GETFD), -1);
    // No socket at all: it cannot be made non-blocking.
    EXPECT_EQ(accept_callback_task(PendingListener{"s1", PAGES, cancel, {}}, {}),
              std::unexpected(oauth_error(OAuthLoopbackError::Failed)));
}
