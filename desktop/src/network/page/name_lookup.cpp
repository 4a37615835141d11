/*
 * Runs a blocking host lookup on a borrowed thread pool and hands the addresses back to the
 * awaiting coroutine, with an empty list standing for both a failed lookup and a pool that is
 * gone.
 */
#include "network/page/name_lookup.hpp"

#include "base/runtime.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace vantle::network::page::guard {

namespace {

using Addresses = std::vector<address::IpAddress>;

// Posts instead of calling the handler directly, so the coroutine never resumes on a lookup thread
// or inside its own initiation.
template <class Handler> void answer(const std::shared_ptr<Handler>& held, Addresses addresses) {
    auto executor = asio::get_associated_executor(*held);
    asio::post(executor,
               [held, addresses = std::move(addresses)]() mutable { (*held)(std::move(addresses)); });
}

} // namespace

asio::awaitable<Addresses> look_up(std::weak_ptr<base::runtime::BlockingPool> threads, std::string host) {
    // Owns its arguments, since the initiation runs only once the result is awaited, after look_up
    // has returned.
    auto initiate = [threads = std::move(threads), host = std::move(host)](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        // Held only while posting: no job keeps the pool, whose end waits for its own threads.
        if (auto pool = threads.lock()) {
            pool->post([host, held]() {
                auto found = address::resolve_host(host);
                answer(held, found ? std::move(*found) : Addresses{});
            });
            return;
        }
        answer(held, Addresses{});
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void(Addresses)>(std::move(initiate),
                                                                                asio::use_awaitable);
}

} // namespace vantle::network::page::guard
