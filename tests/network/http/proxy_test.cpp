// The proxied request's core against a real loopback HTTP server: the head, the streamed body
// and its end, the size limit, cancellation by id, requests that replace each other, headers,
// methods, time-outs and redirects.
#include "network/http/channel_log.hpp"
#include "network/http/fixture_server.hpp"
#include "network/http/proxy.hpp"
#include "network/http/self_signed.hpp"
#include "support/temp_dir.hpp"

#include "base/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vantle::network;
using Json = nlohmann::json;
using http_test::ChannelLog;
using http_test::FixtureServer;

namespace {

// Pairs the head, parsed or failed, with the log of the same request's channel. The log is shared
// with the channel, so a test can hold the outcome and still watch body messages come in after the
// head was returned.
struct Outcome {
    base::Result<Json> head;
    std::shared_ptr<ChannelLog> log;
};

// Leaves every other field of the request at its default; tests that need a method, headers, a
// limit or a page set them on the returned value.
http::ProxyHttpRequest get(const std::string& id, const std::string& url) {
    http::ProxyHttpRequest request;
    request.id = id;
    request.url = url;
    return request;
}

// Runs the request on a thread of its own, since run_proxy_request hands back its result only once
// the head or a failure is known. The table is captured by reference and must outlive the future.
// A future from std::async joins in its destructor, so a test that leaves early still waits for
// the call to return before the table goes.
std::future<Outcome> start(ProxyHttpRequests& table, http::ProxyHttpRequest request,
                           http::ExecuteSettings settings = {}) {
    auto log = std::make_shared<ChannelLog>();
    return std::async(std::launch::async, [&table, request = std::move(request), log, settings]() mutable {
        auto head = http::run_proxy_request(table, std::move(request), shell::Channel(log, 7), settings);
        // Starts out as an empty error because the result needs some value; one of the two
        // branches below replaces it. The head is parsed so that tests compare fields and not the
        // exact text.
        Outcome outcome{std::unexpected(base::Error{}), log};
        if (head)
            outcome.head = Json::parse(*head);
        else
            outcome.head = std::unexpected(head.error());
        return outcome;
    });
}

// Waits for the head and then for the end of the channel, so the messages are complete when the
// test reads them. The end is expected after failures too, refusals included. A request whose
// stream stays open until the test acts needs start instead.
Outcome run(ProxyHttpRequests& table, http::ProxyHttpRequest request, http::ExecuteSettings settings = {}) {
    auto outcome = start(table, std::move(request), settings).get();
    EXPECT_TRUE(outcome.log->wait_end());
    return outcome;
}

// Joins the binary messages and skips the JSON ones that report done or an error. Joining makes
// the check independent of how the body was split into chunks.
std::string bytes_of(const std::vector<http_test::Message>& messages) {
    std::string all;
    for (const auto& m : messages)
        if (m.bytes)
            all += m.body;
    return all;
}

// Waits until the table has an entry under `id` (the request registered).
void wait_registered(ProxyHttpRequests& table, const std::string& id) {
    // 6000 rounds of 10 ms give the request about a minute to register before the test is marked
    // as failed.
    for (int i = 0; i < 6000; ++i) {
        {
            // The lock ends with the inner block, before the sleep; held through it, it would keep
            // the request's own thread from adding its entry.
            std::lock_guard lock(table.mutex);
            if (table.running.contains(id))
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the request never registered";
}

// Looks at the running entries only; ids remembered as cancelled are kept apart in cancelled_ids
// and do not count here.
bool table_empty(ProxyHttpRequests& table) {
    std::lock_guard lock(table.mutex);
    return table.running.empty();
}

// The error expected for a cancelled request, whether it was cancelled by id, refused because of
// an earlier cancel, or replaced by a newer request. Its network flag is false, unlike that of a
// time-out or a failed connection.
const base::Error cancelled = http::proxy_failure("The request was cancelled", false);

} // namespace

TEST(ProxyHttpRequest, HeadThenChunksThenDoneThenEnd) {
    FixtureServer server;
    ProxyHttpRequests table;
    auto outcome = run(table, get("a", server.url("127.0.0.1", "/plain")));
    ASSERT_TRUE(outcome.head) << outcome.head.error().message;
    EXPECT_EQ((*outcome.head)["status"], 200);
    EXPECT_EQ((*outcome.head)["url"], server.url("127.0.0.1", "/plain"));
    bool has_type = false;
    // Names are compared in lowercase, which is how the head reports them.
    for (const auto& h : (*outcome.head)["headers"])
        has_type |= h["name"] == "content-type" && h["value"] == "text/plain";
    EXPECT_TRUE(has_type) << outcome.head->dump();
    auto messages = outcome.log->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(bytes_of(messages), "hello, world");
    // The last message is text, not bytes, which is how a reader of the channel tells the closing
    // status from body data.
    EXPECT_FALSE(messages.back().bytes);
    EXPECT_EQ(messages.back().body, R"({"done":true})");
    EXPECT_EQ(outcome.log->ends(), 1);
    EXPECT_FALSE(outcome.log->sent_after_end());
    // run returns once the channel has ended, and nothing waits here, so the entry has to be gone
    // from the table by then.
    EXPECT_TRUE(table_empty(table));
}

TEST(ProxyHttpRequest, AddressWithoutPathIsReportedWithSlash) {
    FixtureServer server;
    ProxyHttpRequests table;
    auto outcome = run(table, get("a", "http://127.0.0.1:" + std::to_string(server.port())));
    ASSERT_TRUE(outcome.head);
    // An HTTP error status is still a successful head: only a request that gets no usable response
    // yields an error.
    EXPECT_EQ((*outcome.head)["status"], 404);
    EXPECT_EQ((*outcome.head)["url"], "http://127.0.0.1:" + std::to_string(server.port()) + "/");
}

// The limit is inclusive: 100 bytes pass a limit of 100 and 101 do not. Where the error shows up
// depends on when the excess is noticed: as the result while no head has been returned, on the
// channel afterwards.
TEST(ProxyHttpRequest, SizeLimit) {
    FixtureServer server;
    ProxyHttpRequests table;
    const std::string limit_text = "HTTP response exceeds the configured size limit";
    {
        // 60 bytes, a pause, 50 more: the first chunk arrives, then the error; never the second.
        auto request = get("a", server.url("127.0.0.1", "/flush60_50"));
        request.max_response_bytes = 100;
        auto outcome = run(table, request);
        ASSERT_TRUE(outcome.head);
        auto messages = outcome.log->messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_TRUE(messages[0].bytes);
        EXPECT_EQ(messages[0].body, std::string(60, 'a'));
        // The total of 110 bytes passes 100 only with the second chunk, when the head is already
        // out, so the channel has to carry the error. The text is compared as it stands, so the
        // order of the keys counts.
        EXPECT_EQ(messages[1].body, R"({"error":{"network":false,"message":")" + limit_text + "\"}}");
    }
    {
        auto request = get("b", server.url("127.0.0.1", "/len101"));
        request.max_response_bytes = 100;
        auto outcome = run(table, request);
        // One byte over, noticed before the head is returned: the caller gets the error as the
        // result and the channel ends without a message.
        ASSERT_FALSE(outcome.head);
        EXPECT_EQ(outcome.head.error(), http::proxy_failure(limit_text, false));
        EXPECT_TRUE(outcome.log->messages().empty());
    }
    {
        auto request = get("c", server.url("127.0.0.1", "/len100"));
        request.max_response_bytes = 100;
        auto outcome = run(table, request);
        ASSERT_TRUE(outcome.head);
        EXPECT_EQ(bytes_of(outcome.log->messages()), std::string(100, 'x'));
        EXPECT_EQ(outcome.log->messages().back().body, R"({"done":true})");
    }
    {
        auto request = get("d", server.url("127.0.0.1", "/empty"));
        // A body of zero bytes does not exceed a limit of zero, so the request succeeds and sends
        // nothing but the done message.
        request.max_response_bytes = 0;
        auto outcome = run(table, request);
        ASSERT_TRUE(outcome.head);
        auto messages = outcome.log->messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].body, R"({"done":true})");
    }
    EXPECT_TRUE(table_empty(table));
}

TEST(ProxyHttpRequest, CancelBeforeTheHead) {
    FixtureServer server;
    ProxyHttpRequests table;
    auto pending = start(table, get("slow", server.url("127.0.0.1", "/stall")));
    // Without this wait the cancel could come before the request has registered. It would then be
    // remembered for later, and the test would take the path of an early cancel instead of
    // stopping a running request.
    wait_registered(table, "slow");
    http::cancel_http_request(table, "slow");
    auto outcome = pending.get();
    ASSERT_FALSE(outcome.head);
    EXPECT_EQ(outcome.head.error(), cancelled);
    EXPECT_TRUE(outcome.log->wait_end());
    EXPECT_TRUE(outcome.log->messages().empty());
    EXPECT_TRUE(table_empty(table));
    // Taken only after table_empty has returned, because that function locks the same mutex.
    std::lock_guard lock(table.mutex);
    // The cancel found a running request, so it must not be remembered as well; a leftover id
    // would refuse the next request that uses it.
    EXPECT_TRUE(table.cancelled_ids.empty());
}

TEST(ProxyHttpRequest, CancelWhileStreaming) {
    FixtureServer server;
    ProxyHttpRequests table;
    // Uses start, not run: the head arrives while the body is still open, and waiting for the end
    // here would hold up the cancel that is meant to bring it about.
    auto outcome = start(table, get("s", server.url("127.0.0.1", "/stream"))).get();
    ASSERT_TRUE(outcome.head);
    // The first chunk has to be in the log before the cancel, or the count of exactly one message
    // below would depend on timing.
    ASSERT_TRUE(outcome.log->wait_messages(1));
    http::cancel_http_request(table, "s");
    EXPECT_TRUE(outcome.log->wait_end());
    // The server may go on only after the end was seen, so anything it still sends would show up
    // as a message after the end.
    server.release();
    auto messages = outcome.log->messages();
    // A cancelled stream just ends: neither a done nor an error message follows the one chunk.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body, "first");
    EXPECT_FALSE(outcome.log->sent_after_end());
}

TEST(ProxyHttpRequest, AnIdCancelledEarlyIsRefusedOnceThenRuns) {
    FixtureServer server;
    ProxyHttpRequests table;
    http::cancel_http_request(table, "early");
    http::cancel_http_request(table, "early"); // remembered once
    auto refused = run(table, get("early", server.url("127.0.0.1", "/plain")));
    ASSERT_FALSE(refused.head);
    EXPECT_EQ(refused.head.error(), cancelled);
    EXPECT_TRUE(refused.log->messages().empty());
    // The refusal comes before any connection is made, so the server has counted nothing.
    EXPECT_EQ(server.requests(), 0u);
    // The refusal used up the remembered id. Had the two cancels above been stored twice, this
    // request would be refused as well.
    auto runs = run(table, get("early", server.url("127.0.0.1", "/plain")));
    EXPECT_TRUE(runs.head);
    EXPECT_EQ(server.requests(), 1u);
    // A cancel after the request finished is remembered the same way.
    http::cancel_http_request(table, "early");
    EXPECT_FALSE(run(table, get("early", server.url("127.0.0.1", "/plain"))).head);
}

TEST(ProxyHttpRequest, ASecondRequestWithTheSameIdReplacesTheFirst) {
    FixtureServer server;
    ProxyHttpRequests table;
    // The stalled address keeps the first request waiting for its head, so it is sure to be
    // running when the second one takes its id.
    auto first = start(table, get("same", server.url("127.0.0.1", "/stall")));
    wait_registered(table, "same");
    auto second = run(table, get("same", server.url("127.0.0.1", "/plain")));
    auto first_outcome = first.get();
    ASSERT_FALSE(first_outcome.head);
    // Being replaced looks the same to the first caller as being cancelled by id.
    EXPECT_EQ(first_outcome.head.error(), cancelled);
    ASSERT_TRUE(second.head);
    EXPECT_EQ(bytes_of(second.log->messages()), "hello, world");
    EXPECT_TRUE(table_empty(table));
}

// A task that ends after a newer request took its id leaves the newer entry in place, so the
// newer request can still be cancelled.
TEST(ProxyHttpRequest, AnOlderTaskRemovesOnlyItsOwnEntry) {
    FixtureServer server;
    ProxyHttpRequests table;
    auto newer = std::make_shared<base::curl::AbortSignal>();
    // Plants the entry of a newer request by hand, with generation 2 and its own abort signal, so
    // that no race between two real requests is needed.
    table.running["id"] = {2, newer};
    auto log = std::make_shared<ChannelLog>();
    auto [slot, receiver] = base::runtime::oneshot::channel<http::HeadOutcome>();
    // Calls the task itself with generation 1 under the same id, skipping the registration that
    // would have replaced the planted entry.
    http::execute_request(table, 1, "id", get("id", server.url("127.0.0.1", "/plain")),
                          shell::Channel(log, 1), std::move(slot),
                          std::make_shared<base::curl::AbortSignal>(), {});
    ASSERT_TRUE(receiver.recv());
    std::lock_guard lock(table.mutex);
    ASSERT_TRUE(table.running.contains("id"));
    // Removal has to compare generations, here 1 against the stored 2; going by the id alone would
    // drop the entry of the newer request.
    EXPECT_EQ(table.running["id"].generation, 2u);
    EXPECT_EQ(table.running["id"].task, newer);
}

TEST(ProxyHttpRequest, RequestHeadersAsSent) {
    FixtureServer server;
    ProxyHttpRequests table;
    auto request = get("h", server.url("127.0.0.1", "/echo"));
    request.method = "PUT";
    // One header for each rule: X-One and x-one are the same name, so the later value wins; a name
    // with a space and a value with a line break are dropped; the stated length of 9 gives way to
    // the real one. The high byte and the empty value are checked on the raw wire further down.
    request.headers = std::vector<http::ProxyHttpHeader>{
        {"X-One", "first"},    {"x-one", "second"},     {"bad name", "v"}, {"X-Lf", "a\nb"},
        {"X-High", "caf\xC8"}, {"Content-Length", "9"}, {"X-Empty", ""},
    };
    request.body = std::vector<uint8_t>{'h', 'i'};
    auto outcome = run(table, request);
    ASSERT_TRUE(outcome.head);
    std::string echoed = bytes_of(outcome.log->messages());
    EXPECT_TRUE(echoed.starts_with("PUT\n")) << echoed;
    EXPECT_NE(echoed.find("x-one: second\n"), std::string::npos) << echoed;
    // The earlier value must be gone altogether, not joined with the later one.
    EXPECT_EQ(echoed.find("first"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("bad name"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("X-Lf"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("x-lf"), std::string::npos) << echoed;
    // The two bytes of the body decide the length. Passing on the caller's 9 would leave the
    // server waiting for seven bytes that never come.
    EXPECT_NE(echoed.find("Content-Length: 2\n"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("Accept: */*\n"), std::string::npos) << echoed;
    // Nothing may be added that the caller did not ask for. curl, left to itself, can add headers
    // such as Expect, or a form Content-Type for a body given as post fields.
    EXPECT_EQ(echoed.find("User-Agent"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("Accept-Encoding"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("Expect"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("Content-Type"), std::string::npos) << echoed;
    EXPECT_TRUE(echoed.ends_with("\nhi")) << echoed;
}

// A bare socket on 127.0.0.1 that records one request head exactly as it came on the wire (the
// fixture server's parser drops empty and non-ASCII values) and answers it with an empty 200.
class HeadRecorder {
  public:
    // Binds to port 0, so the system picks a free port, and reads it back with getsockname.
    // Listening starts before the thread does, so a client can connect even if accept has not been
    // called yet. If a step fails, the port stays 0 and no thread starts, which listening reports.
    HeadRecorder() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_serve = std::thread([this] {
            int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            char buffer[4096];
            // Reads on until the blank line that closes the head, since one read may return only
            // part of it; a closed connection or an error ends the loop as well.
            while (m_head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                m_head.append(buffer, static_cast<size_t>(n));
            }
            // The length of 0 and the close tell the client that the response is complete; the
            // size passed to write leaves out the terminating null of the array.
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::write(connection, reply, sizeof reply - 1);
            ::close(connection);
        });
    }
    ~HeadRecorder() {
        // Wakes an accept that no request reached.
        ::shutdown(m_listener, SHUT_RDWR);
        // Not joinable when the setup failed or when head has already joined the thread. The
        // socket is closed after the join, so the thread never uses a closed descriptor.
        if (m_serve.joinable())
            m_serve.join();
        ::close(m_listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    bool listening() const { return m_port != 0; }
    // The head, once the one connection has been served.
    const std::string& head() {
        // The join is what allows m_head to be read without a lock, because the thread is its only
        // writer. It waits until a connection has been served, so call it only after a request was
        // sent; later calls skip the join.
        if (m_serve.joinable())
            m_serve.join();
        return m_head;
    }

  private:
    int m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stays 0 until the listener is ready, and so doubles as the sign of a failed setup.
    uint16_t m_port = 0;
    std::string m_head;
    std::thread m_serve;
};

// The head exactly as it goes on the wire: a value with the byte 200 and an empty value are sent.
TEST(ProxyHttpRequest, HeaderBytesOnTheWire) {
    HeadRecorder server;
    ASSERT_TRUE(server.listening());
    ProxyHttpRequests table;
    auto request = get("w", server.url());
    // The method goes out as given, in lowercase, and is not turned into GET.
    request.method = "get";
    request.headers = std::vector<http::ProxyHttpHeader>{{"X-High", "caf\xC8"}, {"X-Empty", ""}};
    auto outcome = run(table, request);
    const std::string& head = server.head();
    EXPECT_TRUE(outcome.head);
    EXPECT_TRUE(head.starts_with("get / HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nx-high: caf\xC8\r\n"), std::string::npos) << head;
    // An empty value is sent as the name and the colon with no space after it.
    EXPECT_NE(head.find("\r\nx-empty:\r\n"), std::string::npos) << head;
}

// A value of spaces and tabs alone goes out as an empty value (curl would leave such a header
// out).
TEST(ProxyHttpRequest, HeaderOfBlanksIsSentEmpty) {
    const std::vector<std::string> blanks = {" ", "   ", "\t", " \t "};
    for (const auto& blank : blanks) {
        // A recorder serves a single connection, so each value needs a new one.
        HeadRecorder server;
        ASSERT_TRUE(server.listening());
        ProxyHttpRequests table;
        auto request = get("b", server.url());
        // The second header shows that handling the blank value does not cost the headers after
        // it.
        request.headers = std::vector<http::ProxyHttpHeader>{{"X-Blank", blank}, {"X-After", "kept"}};
        auto outcome = run(table, request);
        const std::string& head = server.head();
        EXPECT_TRUE(outcome.head);
        EXPECT_NE(head.find("\r\nx-blank:\r\n"), std::string::npos) << Json(blank) << "\n" << head;
        EXPECT_NE(head.find("\r\nx-after: kept\r\n"), std::string::npos) << head;
    }
}

TEST(ProxyHttpRequest, ResponseHeaders) {
    FixtureServer server;
    ProxyHttpRequests table;
    auto outcome = run(table, get("c", server.url("127.0.0.1", "/cookies")));
    ASSERT_TRUE(outcome.head);
    std::vector<std::string> cookies;
    for (const auto& h : (*outcome.head)["headers"]) {
        // One header of this response has to be left out of the head, while the rest of the
        // response still gets through.
        EXPECT_NE(h["name"], "x-latin");
        if (h["name"] == "set-cookie")
            cookies.push_back(h["value"]);
    }
    // Repeated headers stay separate entries in the order they came. Cookies cannot be joined with
    // commas like other headers, since a cookie's expiry date may contain one.
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
}

TEST(ProxyHttpRequest, RefusalsBeforeAnyConnection) {
    FixtureServer server;
    ProxyHttpRequests table;
    // Fields left empty keep the request's default, so each case changes only what is to be
    // refused.
    struct Case {
        std::string url;
        std::optional<std::string> method;
        std::optional<uint64_t> timeout_ms;
        std::optional<http::PageResource> page;
        struct {
            std::string message;
            bool network;
        } failure;
    };
    const std::string plain = server.url("127.0.0.1", "/plain");
    const Case cases[] = {
        {"plain words", {}, {}, {}, {"relative URL without a base", false}},
        {"ftp://example.com/x", {}, {}, {}, {"Only HTTP(S) requests are supported", false}},
        {"http://exa mple.com/", {}, {}, {}, {"invalid domain character", false}},
        {plain, std::string(""), {}, {}, {"invalid HTTP method", false}},
        {plain, std::string("GE T"), {}, {}, {"invalid HTTP method", false}},
        {plain, {}, 0, {}, {"timeoutMs must be greater than 0", false}},
        {"http://192.168.1.10/",
         {},
         {},
         http::PageResource{"https://example.com/"},
         {"A page on the internet cannot load files from a private network address", false}},
        {"http://2130706433/",
         {},
         {},
         http::PageResource{},
         {"A page on the internet cannot load files from a private network address", false}},
        {"http://0x7f.1/",
         {},
         {},
         http::PageResource{"not a url"},
         {"A page on the internet cannot load files from a private network address", false}},
        {"http://[::ffff:7f00:1]/",
         {},
         {},
         http::PageResource{},
         {"A page on the internet cannot load files from a private network address", false}},
    };
    for (const auto& c : cases) {
        auto request = get("r", c.url);
        request.method = c.method;
        request.timeout_ms = c.timeout_ms;
        request.page_resource = c.page;
        auto outcome = run(table, request);
        ASSERT_FALSE(outcome.head) << c.url;
        EXPECT_EQ(outcome.head.error(), http::proxy_failure(c.failure.message, c.failure.network)) << c.url;
        EXPECT_TRUE(outcome.log->messages().empty());
    }
    // The cases with a working address would have been counted here had any of them connected.
    EXPECT_EQ(server.requests(), 0u);
    EXPECT_TRUE(table_empty(table));
}

TEST(ProxyHttpRequest, SchemeInCapitalsIsAccepted) {
    FixtureServer server;
    ProxyHttpRequests table;
    // Comparing the scheme as typed would refuse this address as neither HTTP nor HTTPS.
    auto outcome = run(table, get("a", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/plain"));
    EXPECT_TRUE(outcome.head);
}

TEST(ProxyHttpRequest, LocalPagesAreNotGuarded) {
    FixtureServer server;
    ProxyHttpRequests table;
    // Pages that are local themselves may load from loopback: localhost with a port, in capitals
    // with a trailing dot, as a parent domain, a private IPv4 address and IPv6 loopback.
    for (std::string page : {"http://localhost:3000/", "http://LOCALHOST./", "http://app.localhost/",
                             "http://10.0.0.2/", "http://[::1]/"}) {
        auto request = get("p", server.url("127.0.0.1", "/plain"));
        request.page_resource = http::PageResource{page};
        auto outcome = run(table, request);
        EXPECT_TRUE(outcome.head) << page;
    }
}

TEST(ProxyHttpRequest, GuardedLocalhostNameIsRefusedAtConnect) {
    FixtureServer server;
    ProxyHttpRequests table;
    // A name does not show which address it leads to, so the check of the URL lets it pass and the
    // refusal comes when connecting. That is why the error is the general one for sending, with
    // the network flag set, and not the text about private addresses.
    auto request = get("g", server.url("localhost", "/plain"));
    request.page_resource = http::PageResource{"https://example.com/"};
    auto outcome = run(table, request);
    ASSERT_FALSE(outcome.head);
    EXPECT_EQ(outcome.head.error(),
              http::proxy_failure("error sending request for url (" + server.url("localhost", "/plain") + ")",
                                  true));
    EXPECT_EQ(server.requests(), 0u);
}

TEST(ProxyHttpRequest, TotalTimeout) {
    FixtureServer server;
    ProxyHttpRequests table;
    auto request = get("t", server.url("127.0.0.1", "/stall"));
    // The server holds back the head, so the total time runs out first and the error comes as the
    // result. It reads like any other failure to send.
    request.timeout_ms = 1500;
    auto outcome = run(table, request);
    server.release();
    ASSERT_FALSE(outcome.head);
    EXPECT_EQ(outcome.head.error(),
              http::proxy_failure("error sending request for url (" + server.url("127.0.0.1", "/stall") + ")",
                                  true));
}

TEST(ProxyHttpRequest, ReadTimeoutWhileStreaming) {
    FixtureServer server;
    ProxyHttpRequests table;
    // The server sends one chunk and then pauses, so the gap between reads passes 500 ms. The head
    // is out by then, and the error becomes the last message on the channel.
    auto outcome = run(table, get("r", server.url("127.0.0.1", "/stream")), {.read_timeout_ms = 500});
    server.release();
    ASSERT_TRUE(outcome.head);
    auto messages = outcome.log->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].body, "first");
    EXPECT_EQ(messages[1].body, R"({"error":{"network":true,"message":"error decoding response body"}})");
}

TEST(ProxyHttpRequest, Redirects) {
    FixtureServer server;
    ProxyHttpRequests table;
    {
        // Five redirects, from 5 down to 0, are still followed, and the head reports the address
        // that answered last.
        auto outcome = run(table, get("r", server.url("127.0.0.1", "/hop/5")));
        ASSERT_TRUE(outcome.head) << outcome.head.error().message;
        EXPECT_EQ((*outcome.head)["url"], server.url("127.0.0.1", "/hop/0"));
        EXPECT_EQ(bytes_of(outcome.log->messages()), "end");
    }
    {
        auto outcome = run(table, get("r", server.url("127.0.0.1", "/hop/6")));
        ASSERT_FALSE(outcome.head);
        // Five redirects lead from /hop/6 to /hop/1, and the sixth is refused there. The error
        // names the address that sent the refused redirect, not the one first asked for.
        EXPECT_EQ(outcome.head.error(),
                  http::proxy_failure(
                      "error following redirect for url (" + server.url("127.0.0.1", "/hop/1") + ")", true));
    }
    {
        auto request = get("r", server.url("127.0.0.1", "/to?location=/plain"));
        // With following turned off, the redirect itself is the answer, with its status, its
        // location header and its body.
        request.follow_redirects = false;
        auto outcome = run(table, request);
        ASSERT_TRUE(outcome.head);
        EXPECT_EQ((*outcome.head)["status"], 302);
        bool located = false;
        for (const auto& h : (*outcome.head)["headers"])
            located |= h["name"] == "location" && h["value"] == "/plain";
        EXPECT_TRUE(located);
        EXPECT_EQ(bytes_of(outcome.log->messages()), "moved");
    }
    {
        // The limit to HTTP and HTTPS holds for redirect targets too, not just for the first
        // address.
        auto outcome = run(table, get("r", server.url("127.0.0.1", "/to?location=ftp://example.com/")));
        ASSERT_FALSE(outcome.head);
        EXPECT_TRUE(outcome.head.error().message.starts_with("error following redirect for url ("));
    }
}

TEST(ProxyHttpRequest, RedirectMethodsAndCredentials) {
    FixtureServer server;
    ProxyHttpRequests table;
    auto post = [&](const std::string& url, int status) {
        auto request = get("m", url);
        request.method = "POST";
        request.body = std::vector<uint8_t>{'x'};
        request.headers = std::vector<http::ProxyHttpHeader>{
            {"Authorization", "Bearer k"}, {"Cookie", "c=1"}, {"Content-Type", "text/plain"}};
        (void)status;
        auto outcome = run(table, request);
        EXPECT_TRUE(outcome.head);
        return bytes_of(outcome.log->messages());
    };
    const std::string echo_same = server.url("127.0.0.1", "/echo");
    // Same server and port, but another host name; names are what counts when deciding whether
    // credentials may go along.
    const std::string echo_other = server.url("localhost", "/echo");
    // A 303 turns the POST into a GET. The target has the same host, so the authorization is kept.
    std::string after_303 = post(server.url("127.0.0.1", "/to?status=303&location=" + echo_same), 303);
    EXPECT_TRUE(after_303.starts_with("GET\n")) << after_303;
    EXPECT_NE(after_303.find("authorization: Bearer k"), std::string::npos) << after_303;
    EXPECT_EQ(after_303.find("Content-Type"), std::string::npos) << after_303;
    // A 307 repeats the request as it was, so both the method and the body have to arrive again.
    std::string after_307 = post(server.url("127.0.0.1", "/to?status=307&location=" + echo_same), 307);
    EXPECT_TRUE(after_307.starts_with("POST\n")) << after_307;
    EXPECT_TRUE(after_307.ends_with("\nx")) << after_307;
    std::string other = post(server.url("127.0.0.1", "/to?status=307&location=" + echo_other), 307);
    EXPECT_TRUE(other.starts_with("POST\n")) << other;
    // The method survives the change of host, but the authorization and the cookie must not reach
    // it.
    EXPECT_EQ(other.find("authorization"), std::string::npos) << other;
    EXPECT_EQ(other.find("cookie"), std::string::npos) << other;
}

// HTTPS against a loopback TLS server whose self-signed certificate the request trusts through
// the test-only authority setting (a stand-in for a public authority, which cannot be reached
// here); without it the certificate check refuses the server.
TEST(ProxyHttpRequest, HttpsWithTheDefaultCertificateChecks) {
    test_support::TempDir folder("proxy-tls");
    auto made = http_test::make_self_signed(folder.path);
    ASSERT_TRUE(made);
    const std::string cert = made->cert, key = made->key;
    httplib::SSLServer server(cert.c_str(), key.c_str());
    server.Get("/secure", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("over tls", "text/plain");
    });
    // Binding before the thread starts makes the port known here, while the thread only has to
    // listen.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    // Requests and the later stop need a server that is already running, so wait until it says so.
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/secure";
    ProxyHttpRequests table;
    auto trusted = run(table, get("tls", url), {.ca_file = cert});
    auto untrusted = run(table, get("tls", url));
    // Stop and join come before the assertions: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable would end the whole process.
    server.stop();
    serving.join();
    ASSERT_TRUE(trusted.head) << trusted.head.error().message;
    EXPECT_EQ(bytes_of(trusted.log->messages()), "over tls");
    ASSERT_FALSE(untrusted.head);
    // A refused certificate is reported like any other failure to send, with the network flag set
    // and without naming the certificate as the cause.
    EXPECT_EQ(untrusted.head.error(),
              http::proxy_failure("error sending request for url (" + url + ")", true));
}
