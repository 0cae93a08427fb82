#include "batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "ascii_header.h"
#include "descriptor.h"
#include "gdal_raster.h"
#include "input_file.h"
#include "parallel.h"

namespace karven::fill {
namespace {

// Memory shared by the tiles that run: a tile waits until its share is free, unless none other
// runs (a tile larger than the whole budget runs alone rather than never).
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}

    // A tile's share, from the time it is free until the tile is done.
    class Share {
    public:
        Share(MemoryBudget &budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) { budget_.take(bytes_); }
        ~Share() { budget_.give_back(bytes_); }
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;

    private:
        MemoryBudget &budget_;
        std::uint64_t bytes_;
    };

private:
    void take(std::uint64_t bytes)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return running_ == 0 || in_use_ + bytes <= total_; });
        in_use_ += bytes;
        running_++;
    }

    void give_back(std::uint64_t bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            in_use_ -= bytes;
            running_--;
        }
        freed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t total_;
    std::uint64_t in_use_ = 0;
    int running_ = 0;
};

std::optional<std::int64_t> cells_of(const TileJob &job)
{
    try {
        if (job.input_format == DemFormat::gdal)
            return gdal::cells_of(job.input);
        std::ifstream in;
        if (job.input_format == DemFormat::ascii) {
            if (!open_input(in, job.input))
                return std::nullopt;
            TokenReader tokens(in, 1 << 12);
            const HeaderReading h = read_ascii_header(tokens, job.input, NanCells::voids);
            return std::int64_t{h.header.nb_lig} * h.header.nb_col;
        }
        if (!open_input(in, descriptor_of(job.input)))
            return std::nullopt;
        const Descriptor d = read_descriptor(in, job.input);
        return std::int64_t{d.nb_lig} * d.nb_col;
    } catch (const std::exception &) {
        return std::nullopt; // the repair says what is wrong
    }
}

std::uint64_t number_in(const std::string &path)
{
    std::ifstream in(path);
    std::uint64_t value = 0;
    in >> value;
    return in ? value : 0;
}

} // namespace

std::uint64_t bytes_needed(const TileJob &job)
{
    const auto cells = cells_of(job);
    if (!cells)
        return 0;
    const auto n = static_cast<std::uint64_t>(*cells);
    // The working grid, the filling's position sets and the flags of the voids at the border,
    // then the text buffers of an ASCII grid: two blocks read ahead and two sets of formatted
    // rows, each bounded.
    std::uint64_t bytes = n * 8 + n / 2 + n / 8;
    if (job.input_format == DemFormat::ascii)
        bytes += std::min<std::uint64_t>(n * 16, std::uint64_t{32} << 20);
    if (job.output_format == DemFormat::ascii)
        bytes += std::min<std::uint64_t>(n * 24, std::uint64_t{96} << 20);
    // GDAL's reading and writing go through a band of rows at a time.
    if (job.input_format == DemFormat::gdal || job.output_format == DemFormat::gdal)
        bytes += std::min<std::uint64_t>(n * 8, std::uint64_t{48} << 20);
    return bytes + (std::uint64_t{2} << 20);
}

std::uint64_t memory_available()
{
    std::uint64_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") {
            available = kib * 1024;
            break;
        }
    // Within a control group's limit, if it has one ("max", read as 0, is none).
    const std::uint64_t max = number_in("/sys/fs/cgroup/memory.max");
    const std::uint64_t used = number_in("/sys/fs/cgroup/memory.current");
    if (max > used && (available == 0 || max - used < available))
        available = max - used;
    return available == 0 ? std::uint64_t{1} << 30 : available;
}

std::vector<TileReport> run_batch(const std::vector<TileJob> &jobs, const BatchSettings &settings, const TileDone &done)
{
    std::vector<TileReport> reports(jobs.size());
    if (jobs.empty())
        return reports;
    const unsigned cores = worker_count();
    const unsigned parallel = static_cast<unsigned>(
        std::min<std::size_t>(settings.parallel != 0 ? settings.parallel : cores, jobs.size()));
    // A little is kept back for the program itself.
    MemoryBudget budget(settings.memory != 0 ? settings.memory : memory_available() / 10 * 8);
    std::atomic<std::size_t> next{0};
    std::mutex done_lock;
    const TileProgress progress = parallel == 1 ? settings.progress : TileProgress{};

    run_in_parallel(parallel, [&](unsigned) {
        for (std::size_t k = next++; k < jobs.size(); k = next++) {
            TileJob job = jobs[k];
            // One large grid still reads and writes on every core; many share them.
            job.workers = std::max(1u, cores / parallel);
            const MemoryBudget::Share share(budget, bytes_needed(job));
            reports[k] = repair_tile(job, progress);
            if (done) {
                const std::lock_guard<std::mutex> lock(done_lock);
                done(k, reports[k]);
            }
        }
    });
    return reports;
}

} // namespace karven::fill
