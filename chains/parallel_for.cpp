/*
 * Spreads the indices over a pool of threads plus the caller through one shared atomic counter,
 * and rethrows a stored exception only after every started thread has joined.
 */
#include "chains/parallel_for.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "chains/blas_threads.hpp"

namespace telvo {

void parallelFor(std::size_t count, std::uint32_t threads, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    // At least one worker and never more than tasks: count 3 with threads 8 gives 3 workers, two
    // of them started beside the caller.
    const std::size_t workers = std::min<std::size_t>(count, std::max<std::uint32_t>(threads, 1));
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                task(i);
            } catch (...) {
                // An exception leaving a thread would end the process. Each slot belongs to one
                // index, so no lock is needed.
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back([&] {
                blasOnCallingThreadOnly();
                work();
            });
        } catch (const std::system_error&) {
            // No further thread to be had: the ones started, and this one,
            // take the remaining tasks.
            break;
        }
    }
    work();
    for (auto& t : pool) t.join();
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace telvo
