#include "batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "errors.h"
#include "parallel.h"
#include "streamed_repair.h"

namespace karven::fill {
namespace {

// Memory shared by the inputs that run: an input waits until its share is free, unless none other
// runs (an input larger than the whole budget runs alone rather than never). An input may also ask to
// run alone: it waits until no other runs, and none starts before it ends.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}

    std::uint64_t total() const { return total_; }

    // An input's share, from the time it is free until the input is done.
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
    // Returns how many inputs had started before; `shared` tells whether others run now.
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

} // namespace

std::vector<RepairReport> run_batch(const std::vector<RepairJob> &jobs, const BatchSettings &settings, const JobDone &done)
{
    std::vector<RepairReport> reports(jobs.size());
    if (jobs.empty())
        return reports;
    const unsigned cores = worker_count();
    const unsigned parallel = static_cast<unsigned>(
        std::min<std::size_t>(settings.parallel != 0 ? settings.parallel : cores, jobs.size()));
    MemoryBudget budget(settings.memory);
    std::atomic<std::size_t> next{0};
    std::mutex done_lock;
    // The progress of each input, named, while it runs alone.
    const auto progress_of = [&](const RepairJob &job) -> RepairProgress {
        if (parallel != 1 || !settings.progress)
            return {};
        return [&settings, input = job.input](const ProgressStep &step) {
            ProgressStep named = step;
            named.input = input;
            settings.progress(named);
        };
    };

    // An input's share is taken once its size is known; a grid larger than the whole budget is
    // refused before it is made.
    const auto claim = [&](bool alone, std::shared_ptr<MemoryBudget::Share> &held) -> MemoryClaim {
        return [&budget, &held, alone](const RepairJob &job, int rows, int cols) -> std::shared_ptr<void> {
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
            RepairJob job = jobs[k];
            // One large grid still reads and writes on every core; many share them.
            job.workers = std::max(1u, cores / parallel);
            std::shared_ptr<MemoryBudget::Share> held;
            const RepairProgress progress = progress_of(job);
            reports[k] = settings.repair(job, progress, claim(false, held));
            // Memory that ran out while other inputs held theirs may be had once they are done.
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
