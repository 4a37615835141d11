#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

void parallel_for(size_t count, const std::function<void(size_t)>& work, unsigned threads) {
    std::atomic<size_t> next = 0;
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            for (size_t i; (i = next.fetch_add(1)) < count;)
                work(i);
        } catch (...) {
            next = count; // the others stop at their next piece
            std::lock_guard lock(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    size_t helpers = std::min<size_t>(
        {threads ? threads - 1 : 0, std::thread::hardware_concurrency(), count ? count - 1 : 0});
    {
        std::vector<std::jthread> started;
        started.reserve(helpers);
        try {
            for (size_t i = 0; i < helpers; ++i)
                started.emplace_back(run);
        } catch (const std::system_error&) {
        }
        run();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace base
