#include "parallel.h"

#include <sched.h>

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace karven {

unsigned worker_count()
{
    // The cores this process may run on (taskset, a container's CPU set), not all the machine's:
    // more workers than that only take turns.
    static const unsigned count = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
            return static_cast<unsigned>(CPU_COUNT(&allowed));
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1u : n;
    }();
    return count;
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
    unsigned started = 1;
    try {
        for (; started < n; started++)
            threads.emplace_back(guarded, started);
    } catch (const std::system_error &) {
        // The system gives no more threads (a process or memory limit): the work that found no
        // thread is done here, after the caller's own share.
    }
    if (n > 0)
        guarded(0);
    for (unsigned k = started; k < n; k++)
        guarded(k);
    for (std::thread &t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void run_alongside(const std::function<void()> &background, const std::function<void()> &foreground)
{
    std::exception_ptr background_failure;
    std::thread thread;
    try {
        thread = std::thread([&] {
            try {
                background();
            } catch (...) {
                background_failure = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        // No thread to be had: one after the other, which gives the same result.
        background();
        foreground();
        return;
    }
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
