#include "network/page/guard.hpp"

#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "network/address.hpp"
#include "network/page/guard_head.hpp"
#include "network/page/name_lookup.hpp"
#include "network/page/rules.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace vantle::network::page::guard {

namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::thread_pool::executor_type>;
using Addresses = std::vector<address::IpAddress>;

// What one direction of a connection may hold between its two sides.
constexpr size_t PIPE_BYTES = 1024 * 1024;

auto awaited(asio::error_code& error) {
    return asio::redirect_error(asio::use_awaitable, error);
}

// One client connection and the server connection made for it; touched only on its strand.
struct Connection {
    explicit Connection(Strand executor)
        : strand(executor), client(executor), server(executor), head_deadline(executor) {}
    Strand strand;
    tcp::socket client;
    tcp::socket server;
    asio::steady_timer head_deadline; // ends a client whose head is not in by then
    bool loopback = false;            // the server is on this computer

    void close() {
        asio::error_code ignored;
        client.close(ignored);
        server.close(ignored);
    }
};

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

asio::ip::address to_asio(const address::IpAddress& ip) {
    if (const auto* v4 = std::get_if<address::Ipv4>(&ip))
        return asio::ip::address_v4(*v4);
    return asio::ip::address_v6(std::get<address::Ipv6>(ip));
}

// Answers the client with a fixed response and ends the connection.
asio::awaitable<void> refuse(std::shared_ptr<Connection> connection, std::string_view response) {
    asio::error_code error;
    co_await asio::async_write(connection->client, asio::buffer(response.data(), response.size()),
                               awaited(error));
    connection->client.shutdown(tcp::socket::shutdown_send, error);
    connection->close();
}

// Copies from one side to the other until either side ends; then ends both. The bytes go
// through a pipe of the kernel's (splice), never through this process: at most PIPE_BYTES wait
// in it, so a side that stops reading holds the other back.
asio::awaitable<void> pump(std::shared_ptr<Connection> connection, tcp::socket& from, tcp::socket& to) {
    int ends[2];
    asio::error_code error;
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        co_return connection->close();
    base::UniqueFd out(ends[0]), in(ends[1]);
    ::fcntl(in.get(), F_SETPIPE_SZ, static_cast<int>(PIPE_BYTES));
    from.non_blocking(true, error);
    to.non_blocking(true, error);
    size_t waiting = 0; // in the pipe
    for (;;) {
        ssize_t moved = ::splice(from.native_handle(), nullptr, in.get(), nullptr, PIPE_BYTES,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (moved == 0)
            break; // the end of the stream
        if (moved < 0) {
            if (errno != EAGAIN)
                break;
            co_await from.async_wait(tcp::socket::wait_read, awaited(error));
            if (error)
                break;
            continue;
        }
        waiting += static_cast<size_t>(moved);
        while (waiting > 0) {
            ssize_t sent = ::splice(out.get(), nullptr, to.native_handle(), nullptr, waiting,
                                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (sent > 0) {
                waiting -= static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EAGAIN) {
                co_await to.async_wait(tcp::socket::wait_write, awaited(error));
                if (!error)
                    continue;
            }
            co_return connection->close();
        }
    }
    connection->close();
}

// The server's answer to a forwarded request: interim answers pass as they are, the final head
// says "Connection: close" (an upgrade's 101 passes as it is, the connection then belongs to the
// new protocol), and the rest is copied as pump does.
asio::awaitable<void> relay_answer(std::shared_ptr<Connection> connection) {
    std::string received(MAX_RESPONSE_HEAD_BYTES, '\0');
    size_t filled = 0;
    asio::error_code error;
    for (;;) {
        auto length = head_length(std::string_view(received.data(), filled));
        if (!length) {
            if (filled == received.size())
                co_return connection->close(); // an answer too large to read
            filled += co_await connection->server.async_read_some(
                asio::buffer(received.data() + filled, received.size() - filled), awaited(error));
            if (error)
                co_return connection->close();
            continue;
        }
        std::string_view head(received.data(), *length);
        auto status = response_status(head);
        if (!status)
            co_return connection->close();
        const bool interim = *status >= 100 && *status < 200 && *status != 101;
        std::string sent = interim || *status == 101 ? std::string(head) : close_after_response(head);
        if (interim) {
            // What follows may be the next head: it stays for the next turn.
            received.erase(0, *length);
            filled -= *length;
            received.resize(MAX_RESPONSE_HEAD_BYTES, '\0');
        } else {
            sent.append(received, *length, filled - *length);
        }
        co_await asio::async_write(connection->client, asio::buffer(sent), awaited(error));
        if (error)
            co_return connection->close();
        if (!interim)
            break;
    }
    received = {};
    co_await pump(connection, connection->server, connection->client);
}

} // namespace

struct PageGuard::State {
    explicit State(Strand executor) : strand(executor), acceptor(executor) {}
    std::function<bool()> allow_loopback;
    std::weak_ptr<base::runtime::BlockingPool> lookups;
    Strand strand;
    tcp::acceptor acceptor;
    uint16_t port = 0;
    std::string username;
    std::string password;
    std::string authorization; // the Proxy-Authorization value expected

    std::mutex mutex;
    std::map<uint64_t, std::weak_ptr<Connection>> connections;
    uint64_t next_id = 0;

    // `close` on the strand of each connection still open.
    void for_each_connection(std::function<void(Connection&)> close_it) {
        std::lock_guard lock(mutex);
        for (auto& [id, weak] : connections)
            if (auto connection = weak.lock())
                asio::post(connection->strand, [connection, close_it] { close_it(*connection); });
    }
};

namespace {

asio::awaitable<void> serve(std::shared_ptr<PageGuard::State> state, std::shared_ptr<Connection> connection,
                            uint64_t id) {
    struct Forget {
        std::shared_ptr<PageGuard::State> state;
        uint64_t id;
        std::shared_ptr<Connection> connection;
        ~Forget() {
            connection->head_deadline.cancel();
            std::lock_guard lock(state->mutex);
            state->connections.erase(id);
        }
    } forget{state, id, connection};

    connection->head_deadline.expires_after(HEAD_WAIT);
    connection->head_deadline.async_wait([connection](asio::error_code expired) {
        if (!expired)
            connection->close();
    });
    asio::error_code error;
    std::string received(MAX_HEAD_BYTES, '\0');
    size_t filled = 0;
    std::optional<size_t> length;
    while (!(length = head_length(std::string_view(received.data(), filled)))) {
        if (filled == received.size())
            co_return co_await refuse(connection, BAD_REQUEST);
        filled += co_await connection->client.async_read_some(
            asio::buffer(received.data() + filled, received.size() - filled), awaited(error));
        if (error)
            co_return connection->close();
    }
    connection->head_deadline.cancel();
    auto target = parse_request_head(std::string_view(received.data(), *length));
    if (!target)
        co_return co_await refuse(connection, BAD_REQUEST);
    // Before anything is looked up or connected: only our page view knows the credentials.
    if (!same_secret(target->proxy_authorization, state->authorization))
        co_return co_await refuse(connection, AUTHENTICATION_REQUIRED);

    const Addresses addresses = co_await look_up(state->lookups, target->host);
    // The flag as it stands when the connection is made, not when it was asked for.
    const Loopback loopback = state->allow_loopback() ? Loopback::allowed : Loopback::refused;
    bool connected = false;
    for (const auto& ip : addresses) {
        if (!connection->client.is_open())
            co_return; // ended meanwhile
        if (!is_allowed_page_address(loopback, ip))
            continue;
        connection->server.close(error);
        // Marked before connecting, so that ending the loopback connections ends this one too.
        connection->loopback = !address::is_public_ip(ip);
        co_await connection->server.async_connect(tcp::endpoint(to_asio(ip), target->port), awaited(error));
        if (!error && connection->client.is_open()) {
            connected = true;
            break;
        }
    }
    if (!connection->client.is_open())
        co_return;
    if (!connected)
        co_return co_await refuse(connection, FORBIDDEN);

    if (target->tunnel)
        co_await asio::async_write(connection->client, asio::buffer(TUNNEL_OPEN.data(), TUNNEL_OPEN.size()),
                                   awaited(error));
    else
        co_await asio::async_write(connection->server, asio::buffer(target->head), awaited(error));
    if (!error && filled > *length)
        co_await asio::async_write(connection->server,
                                   asio::buffer(received.data() + *length, filled - *length), awaited(error));
    if (error)
        co_return connection->close();
    received = {};
    if (target->tunnel)
        asio::co_spawn(connection->strand, pump(connection, connection->server, connection->client),
                       asio::detached);
    else
        asio::co_spawn(connection->strand, relay_answer(connection), asio::detached);
    co_await pump(connection, connection->client, connection->server);
}

asio::awaitable<void> accept_all(std::shared_ptr<PageGuard::State> state) {
    for (;;) {
        auto connection = std::make_shared<Connection>(asio::make_strand(state->strand.get_inner_executor()));
        asio::error_code error;
        co_await state->acceptor.async_accept(connection->client, awaited(error));
        if (!state->acceptor.is_open())
            co_return;
        if (error) {
            // Out of descriptors, most likely: give the open connections a moment to end.
            base::log("page-guard", "could not accept a connection: {}", error.message());
            asio::steady_timer pause(state->strand, std::chrono::milliseconds(100));
            co_await pause.async_wait(awaited(error));
            continue;
        }
        uint64_t id;
        {
            std::lock_guard lock(state->mutex);
            if (state->connections.size() >= MAX_CONNECTIONS) {
                // Refused, not queued: the descriptors and memory the guard takes stay bounded.
                connection->close();
                continue;
            }
            id = state->next_id++;
            state->connections[id] = connection;
        }
        asio::co_spawn(connection->strand, serve(state, connection, id), asio::detached);
    }
}

} // namespace

PageGuard::PageGuard(std::shared_ptr<State> state) : m_state(std::move(state)) {}

base::Result<std::unique_ptr<PageGuard>> PageGuard::start(const GuardThreads& threads,
                                                          std::function<bool()> allow_loopback) {
    auto state = std::make_shared<State>(asio::make_strand(threads.workers.get_executor()));
    state->allow_loopback = std::move(allow_loopback);
    state->lookups = threads.lookups;
    auto secret = base::crypto::random_bytes(24);
    if (!secret)
        return base::fail("no random bytes for the guard's credentials");
    state->username = "page-view";
    state->password = base::crypto::hex_lower(*secret);
    state->authorization = "Basic " + base::crypto::base64_encode(state->username + ":" + state->password);
    asio::error_code error;
    const tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
    state->acceptor.open(where.protocol(), error);
    if (!error)
        state->acceptor.bind(where, error);
    if (!error)
        state->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return base::fail(error.message());
    state->port = state->acceptor.local_endpoint().port();
    asio::co_spawn(state->strand, accept_all(state), asio::detached);
    return std::unique_ptr<PageGuard>(new PageGuard(std::move(state)));
}

PageGuard::~PageGuard() {
    asio::post(m_state->strand, [state = m_state] {
        asio::error_code ignored;
        state->acceptor.close(ignored);
    });
    m_state->for_each_connection([](Connection& connection) { connection.close(); });
}

uint16_t PageGuard::port() const {
    return m_state->port;
}

std::string PageGuard::proxy_uri() const {
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

const std::string& PageGuard::proxy_username() const {
    return m_state->username;
}

const std::string& PageGuard::proxy_password() const {
    return m_state->password;
}

const std::string& PageGuard::proxy_authorization() const {
    return m_state->authorization;
}

void PageGuard::close_loopback_connections() {
    m_state->for_each_connection([](Connection& connection) {
        if (connection.loopback)
            connection.close();
    });
}

} // namespace vantle::network::page::guard
