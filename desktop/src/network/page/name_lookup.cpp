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

base::runtime::BlockingPool& lookup_pool() {
    // Never destroyed: a lookup may still be blocked in the resolver while the process exits.
    static auto* pool = new base::runtime::BlockingPool(LOOKUP_THREADS);
    return *pool;
}

} // namespace

asio::awaitable<Addresses> look_up(std::string host) {
    auto initiate = [host = std::move(host)](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        lookup_pool().post([host, held]() {
            auto found = address::resolve_host(host);
            Addresses addresses = found ? std::move(*found) : Addresses{};
            auto executor = asio::get_associated_executor(*held);
            asio::post(executor,
                       [held, addresses = std::move(addresses)]() mutable { (*held)(std::move(addresses)); });
        });
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void(Addresses)>(std::move(initiate),
                                                                                asio::use_awaitable);
}

} // namespace vantle::network::page::guard
