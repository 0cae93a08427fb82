#include "parallel.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace karven {

unsigned worker_count()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void run_in_parallel(unsigned n, const std::function<void(unsigned)> &work)
{
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto guarded = [&](unsigned k) {
        try {
            work(k);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(n > 0 ? n - 1 : 0);
    for (unsigned k = 1; k < n; k++)
        threads.emplace_back(guarded, k);
    if (n > 0)
        guarded(0);
    for (std::thread &t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void run_alongside(const std::function<void()> &background, const std::function<void()> &foreground)
{
    std::exception_ptr background_failure;
    std::thread thread([&] {
        try {
            background();
        } catch (...) {
            background_failure = std::current_exception();
        }
    });
    try {
        foreground();
    } catch (...) {
        thread.join();
        throw;
    }
    thread.join();
    if (background_failure)
        std::rethrow_exception(background_failure);
}

} // namespace karven
