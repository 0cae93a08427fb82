#include "batch.h"
#include "streamed_repair.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "errors.h"
#include "parallel.h"

namespace karven::fill {
namespace {

// Memory shared by the tiles that run: a tile waits until its share is free, unless none other
// runs (a tile larger than the whole budget runs alone rather than never). A tile may also ask to
// run alone: it waits until no other runs, and none starts before it ends.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}

    std::uint64_t total() const { return total_; }

    // A tile's share, from the time it is free until the tile is done.
    class Share {
    public:
        Share(MemoryBudget &budget, std::uint64_t bytes, bool alone) : budget_(budget), bytes_(bytes), alone_(alone)
        {
            started_before_ = budget_.take(bytes_, alone_, shared_);
        }
        ~Share() { budget_.give_back(bytes_, alone_); }
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;

        // Whether another tile ran at some time while this one held its share.
        bool shared() const
        {
            const std::lock_guard<std::mutex> lock(budget_.mutex_);
            return shared_ || budget_.started_ != started_before_ + 1;
        }

    private:
        MemoryBudget &budget_;
        std::uint64_t bytes_;
        bool alone_;
        bool shared_ = false;
        std::uint64_t started_before_ = 0;
    };

private:
    // Returns how many tiles had started before; `shared` tells whether others run now.
    std::uint64_t take(std::uint64_t bytes, bool alone, bool &shared)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return running_ == 0 || (!alone && !alone_running_ && in_use_ + bytes <= total_); });
        in_use_ += bytes;
        running_++;
        alone_running_ = alone;
        shared = running_ > 1;
        return started_++;
    }

    void give_back(std::uint64_t bytes, bool alone)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            in_use_ -= bytes;
            running_--;
            if (alone)
                alone_running_ = false;
        }
        freed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t total_;
    std::uint64_t in_use_ = 0;
    int running_ = 0;
    bool alone_running_ = false;
    std::uint64_t started_ = 0;
};

// The first number of a file (a control group's limit, a count of pages), if it begins with one.
std::optional<std::uint64_t> first_number_in(const std::string &path)
{
    std::ifstream in(path);
    std::uint64_t value = 0;
    in >> value;
    return in ? std::optional(value) : std::nullopt;
}

// The address space the process may still take, under a limit of it (ulimit -v).
std::optional<std::uint64_t> address_space_left()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // The first number of statm: the pages of address space the process holds.
    const std::optional<std::uint64_t> pages = first_number_in("/proc/self/statm");
    const auto held = pages.value_or(0) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > held ? limit.rlim_cur - held : 0;
}

} // namespace

std::uint64_t bytes_needed(const TileJob &job, int rows, int cols)
{
    const std::uint64_t n = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    // The working grid, the filling's position sets and the flags of the voids at the border,
    // then the text buffers of an ASCII grid: two blocks read ahead and two sets of formatted
    // rows, each bounded.
    std::uint64_t bytes = n * 8 + n / 2 + n / 8;
    // Voids kept by distance or size: a component's number and two flags a cell.
    if (job.max_distance || job.max_void)
        bytes += n * 4 + n / 4;
    if (job.input_format == DemFormat::ascii)
        bytes += std::min<std::uint64_t>(n * 16, std::uint64_t{32} << 20);
    if (job.output_format == DemFormat::ascii)
        bytes += std::min<std::uint64_t>(n * 24, std::uint64_t{96} << 20);
    // GDAL's reading and writing go through a band of rows of 8 MB at a time, and through its
    // block cache of 64 MB, which never holds more than the raster.
    if (job.input_format == DemFormat::gdal || job.output_format == DemFormat::gdal)
        bytes += std::min<std::uint64_t>(n * 8, std::uint64_t{8} << 20) +
                 std::min<std::uint64_t>(n * 8, std::uint64_t{64} << 20);
    // A guided fill: the guide on the grid (and GDAL's warp of it while it is read), the guide's
    // correction, a mark a cell.
    if (job.guide)
        bytes += n * 24 + n;
    return bytes + (std::uint64_t{2} << 20);
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

std::uint64_t memory_available()
{
    std::optional<std::uint64_t> available;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") {
            available = kib * 1024;
            break;
        }
    const auto within = [&](std::uint64_t limit) { available = available ? std::min(*available, limit) : limit; };
    // Within a control group's limit, if it has one ("max", read as nothing, is none).
    const std::optional<std::uint64_t> max = first_number_in("/sys/fs/cgroup/memory.max");
    const std::optional<std::uint64_t> used = first_number_in("/sys/fs/cgroup/memory.current");
    if (max && used)
        within(*max > *used ? *max - *used : 0);
    if (const auto left = address_space_left())
        within(*left);
    return available.value_or(std::uint64_t{1} << 30);
}

std::vector<TileReport> run_batch(const std::vector<TileJob> &jobs, const BatchSettings &settings, const TileDone &done)
{
    std::vector<TileReport> reports(jobs.size());
    if (jobs.empty())
        return reports;
    const unsigned cores = worker_count();
    const unsigned parallel = static_cast<unsigned>(
        std::min<std::size_t>(settings.parallel != 0 ? settings.parallel : cores, jobs.size()));
    MemoryBudget budget(settings.memory);
    std::atomic<std::size_t> next{0};
    std::mutex done_lock;
    // The progress of each input, named, while it runs alone.
    const auto progress_of = [&](const TileJob &job) -> TileProgress {
        if (parallel != 1 || !settings.progress)
            return {};
        return [&settings, input = job.input](const ProgressStep &step) {
            ProgressStep named = step;
            named.input = input;
            settings.progress(named);
        };
    };

    // A tile's share is taken once its size is known; a grid larger than the whole budget is
    // refused before it is made.
    const auto claim = [&](bool alone, std::shared_ptr<MemoryBudget::Share> &held) -> MemoryClaim {
        return [&budget, &held, alone](const TileJob &job, int rows, int cols) -> std::shared_ptr<void> {
            if (static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) * sizeof(double) > budget.total() ||
                (streams(job) && bytes_needed(job, rows, cols) > budget.total())) {
                // A raster that is read and written a window at a time needs its grid nowhere
                // whole, but its windows take all the memory there is: it runs alone.
                if (streams(job))
                    held = std::make_shared<MemoryBudget::Share>(budget, budget.total(), true);
                throw GridTooLarge("not enough memory for a grid of " + std::to_string(rows) + " rows and " +
                                   std::to_string(cols) + " columns");
            }
            held = std::make_shared<MemoryBudget::Share>(budget, bytes_needed(job, rows, cols), alone);
            return held;
        };
    };

    run_in_parallel(parallel, [&](unsigned) {
        for (std::size_t k = next++; k < jobs.size(); k = next++) {
            TileJob job = jobs[k];
            // One large grid still reads and writes on every core; many share them.
            job.workers = std::max(1u, cores / parallel);
            std::shared_ptr<MemoryBudget::Share> held;
            const TileProgress progress = progress_of(job);
            reports[k] = settings.repair(job, progress, claim(false, held));
            // Memory that ran out while other tiles held theirs may be had once they are done.
            const bool shared = held ? held->shared() : parallel > 1;
            held.reset();
            if (reports[k].out_of_memory && shared)
                reports[k] = settings.repair(job, progress, claim(true, held));
            held.reset();
            if (done) {
                const std::lock_guard<std::mutex> lock(done_lock);
                done(k, reports[k]);
            }
        }
    });
    return reports;
}

} // namespace karven::fill
