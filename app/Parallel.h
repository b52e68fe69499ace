#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

// The result of one item of ForEachPointInParallel: its value, or what it threw.
template <typename T>
struct PointOutcome {
    T value{};
    std::exception_ptr error;
};

// compute(j) for every j in [0, count), spread over the machine's cores; the outcomes in
// order of j. Items after the first one that throws may be left out (empty, no error), so
// every outcome before the first error is complete. compute must be safe to call from
// several threads at once.
template <typename Compute>
auto ForEachPointInParallel(std::size_t count, const Compute& compute)
    -> std::vector<PointOutcome<decltype(compute(std::size_t()))>>
{
    using Value = decltype(compute(std::size_t()));
    std::vector<PointOutcome<Value>> outcomes(count);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstError{count};

    const auto work = [&] {
        for (;;) {
            const std::size_t j = next.fetch_add(1);
            if (j >= count || j > firstError.load()) {
                return;
            }
            try {
                outcomes[j].value = compute(j);
            } catch (...) {
                outcomes[j].error = std::current_exception();
                std::size_t seen = firstError.load();
                while (j < seen && !firstError.compare_exchange_weak(seen, j)) {
                }
            }
        }
    };

    if (count == 0) {
        return outcomes;
    }
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min(cores, count) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads; the calling thread still does the rest
        }
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcomes;
}
