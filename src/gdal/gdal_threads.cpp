#include "gdal_threads.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace karven::gdal {
namespace {

// Address space held while the probe runs, given back when it ends. Not touched: it costs no
// memory, only its place within the limit of the process.
class HeldSpace {
public:
    explicit HeldSpace(std::size_t bytes)
        : bytes_(bytes),
          area_(bytes == 0 ? nullptr
                           : ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))
    {
    }
    ~HeldSpace()
    {
        if (held() && area_ != nullptr)
            ::munmap(area_, bytes_);
    }
    HeldSpace(const HeldSpace &) = delete;
    HeldSpace &operator=(const HeldSpace &) = delete;

    bool held() const { return area_ != MAP_FAILED; }

private:
    std::size_t bytes_;
    void *area_;
};

// Starts up to `wanted` threads, each with `bytes` held beside it, all alive at once, and ends
// them: how many could be had.
int threads_to_be_had(int wanted, std::size_t bytes)
{
    std::mutex lock;
    std::condition_variable ended;
    bool end = false;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<HeldSpace>> held;
    threads.reserve(static_cast<std::size_t>(wanted));
    held.reserve(static_cast<std::size_t>(wanted));
    for (int k = 0; k < wanted; k++) {
        held.push_back(std::make_unique<HeldSpace>(bytes));
        if (!held.back()->held())
            break;
        try {
            threads.emplace_back([&] {
                std::unique_lock<std::mutex> waiting(lock);
                ended.wait(waiting, [&] { return end; });
            });
        } catch (const std::system_error &) {
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> guard(lock);
        end = true;
    }
    ended.notify_all();
    for (std::thread &t : threads)
        t.join();
    return static_cast<int>(threads.size());
}

std::mutex probing;
int pool_size = 1; // the largest count GDAL was told: its pool may start up to as many threads

} // namespace

void need_room(std::size_t bytes)
{
    if (!HeldSpace(bytes).held())
        throw std::bad_alloc();
}

int gdal_threads(unsigned wanted, std::size_t bytes_for_gdal, std::size_t bytes_per_thread)
{
    const std::lock_guard<std::mutex> guard(probing);
    need_room(bytes_for_gdal);
    if (wanted <= 1)
        return 1;
    // Room for every thread the pool may still start, whichever it has started already.
    const int asked = std::max(pool_size, static_cast<int>(std::min(wanted, 1024u)));
    const int had = threads_to_be_had(asked, bytes_per_thread);
    if (had >= asked) {
        pool_size = asked;
        return static_cast<int>(wanted);
    }
    if (had < pool_size || had < 2)
        return 1;
    pool_size = had;
    return had;
}

} // namespace karven::gdal
