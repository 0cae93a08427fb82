#include "mosaic_tilewise.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>

#include "batch.h"
#include "ending_signals.h"
#include "mosaic_stages.h"
#include "mosaic_tiles.h"
#include "parallel.h"

namespace karven::fill {
namespace {

// What a tile takes while it is read, summarised or finished: its grid, and its pits' passes and
// flags at most twice as much again.
std::uint64_t bytes_for_tile(const MosaicPlan &plan, std::size_t k)
{
    const TileWindow &w = plan.windows[k];
    return bytes_for_window(plan.tiles.jobs[k], w);
}

} // namespace

std::uint64_t largest_tile(const MosaicPlan &plan)
{
    std::uint64_t largest = 0;
    for (std::size_t k = 0; k < plan.windows.size(); k++)
        largest = std::max(largest, bytes_for_tile(plan, k));
    return largest;
}

std::uint64_t bytes_for_window(const TileJob &job, const TileWindow &w)
{
    // The 16 bytes a cell are twice the size of a double: a window of 1000 by 1000 adds 16000000
    // bytes to what the job itself needs. Widened first, so that the product cannot overflow 32
    // bits.
    return bytes_needed(job, w.rows, w.cols) + static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols) * 16;
}

unsigned tiles_at_once(std::size_t tiles, std::uint64_t largest)
{
    const std::uint64_t available = memory_for_tiles();
    auto parallel = static_cast<unsigned>(std::min<std::size_t>(worker_count(), tiles));
    // With 8 workers, 10 GB available and 3 GB for the largest tile, the count falls from 8 to 3,
    // as 9 GB fit. It stops at 1 even when a single tile does not fit, and is 1 for no tiles, so
    // that callers may divide by it.
    while (parallel > 1 && largest * parallel > available)
        parallel--;
    return std::max(1u, parallel);
}

bool keeps_every_tile(const std::vector<TileWindow> &windows, std::uint64_t largest, unsigned parallel)
{
    std::uint64_t cells = 0;
    for (const TileWindow &w : windows)
        cells += static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols);
    // Every grid kept as doubles, plus the full need of the tiles in flight. Their grids are
    // counted twice, which errs towards reading tiles again.
    return cells * sizeof(double) + largest * parallel <= memory_for_tiles();
}

void for_each_tile(const std::vector<TileWindow> &windows, unsigned parallel, RepairStep step,
                   const TileProgress &progress, const std::function<void(std::size_t k, unsigned workers)> &work,
                   Counted unit)
{
    const std::size_t tiles = windows.size();
    const auto start = std::chrono::steady_clock::now();
    double cells_done = 0.0;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex told;
    std::exception_ptr failure;
    const unsigned workers = std::max(1u, worker_count() / parallel);
    run_in_parallel(parallel, [&](unsigned) {
        const WorkerShare share(workers);
        for (std::size_t k = next++; k < tiles; k = next++) {
            try {
                work(k, workers);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(told);
                if (!failure)
                    failure = std::current_exception();
                next = tiles;
                return;
            }
            const std::lock_guard<std::mutex> lock(told);
            done++;
            cells_done += static_cast<double>(windows[k].rows) * windows[k].cols;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!progress)
                continue;
            ProgressStep event;
            event.step = step;
            event.done = static_cast<std::int64_t>(done);
            event.total = static_cast<std::int64_t>(tiles);
            event.unit = unit;
            event.cells = cells_done;
            event.seconds = seconds;
            progress(event);
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

void repair_tile_by_tile(const MosaicPlan &plan, const TileProgress &progress, MosaicReports &r)
{
    const std::vector<TileJob> &jobs = plan.tiles.jobs;
    check_mosaic_grid(plan);
    const unsigned parallel = tiles_at_once(plan.windows.size(), largest_tile(plan));
    // The stages, each as a command of its own runs it, through the work folder.
    std::optional<TemporaryWork> temporary;
    if (!plan.work)
        temporary.emplace(plan);
    const WorkFolder work = plan.work ? WorkFolder(*plan.work) : WorkFolder(temporary->path(), Durability::scratch);
    std::error_code ec;
    std::filesystem::create_directories(work.path(), ec);
    if (ec)
        throw std::runtime_error("cannot make the work folder " + work.path() + ": " + ec.message());
    const WorkPlan staged = write_work_plan(work, plan);

    // Where every tile fits in memory beside the ones in flight, each is read once: its finish
    // takes it as its summary left it.
    std::vector<LoadedDem> kept(keeps_every_tile(plan.windows, largest_tile(plan), parallel) ? jobs.size() : 0);
    std::atomic<std::uint64_t> handed{0};
    for_each_tile(plan.windows, parallel, RepairStep::summarising, progress, [&](std::size_t k, unsigned workers) {
        check_join_memory(plan, handed += summarise_stage(work, staged, k, workers, r.tiles[k].warnings,
                                                          kept.empty() ? nullptr : &kept[k]));
    });
    if (progress)
        progress(whole_step(RepairStep::joining_tiles));
    // Each finish reads its own part from the work folder: the parts need not stay in memory.
    MosaicJoin join = join_stage(work, staged);
    std::vector<TileJoin>().swap(join.tiles);
    // The end, whose report run_fill writes.
    const auto end = [&](const std::vector<TileReport> *lacking) {
        std::ostringstream unused;
        bool ended_here = false;
        const auto ended = end_mosaic(work, staged, join, false, unused, ended_here, lacking);
        if (!ended)
            throw std::runtime_error(work.path() + ": a tile's finish is missing");
        r.mosaic = ended->report;
    };
    if (join.lack_of_data) {
        const std::vector<TileReport> lacking = tiles_lacking_data(work, staged, join);
        for (std::size_t k = 0; k < jobs.size(); k++) {
            std::vector<std::string> warnings = std::move(r.tiles[k].warnings);
            r.tiles[k] = lacking[k];
            r.tiles[k].warnings = std::move(warnings);
        }
        end(&lacking);
        return;
    }

    // Every tile's files take their places once all are made.
    std::vector<TileOutput> outputs(jobs.size());
    for_each_tile(plan.windows, parallel, RepairStep::writing, progress, [&](std::size_t k, unsigned workers) {
        outputs[k] = make_tile_output(work, staged, join, k, workers, false, kept.empty() ? nullptr : &kept[k]);
        std::vector<std::string> &warnings = outputs[k].report.warnings;
        r.tiles[k].warnings.insert(r.tiles[k].warnings.end(), warnings.begin(), warnings.end());
    });
    // Told before the hold: a progress line that waits on a full pipe must not hold the signals.
    if (progress)
        progress(whole_step(RepairStep::writing, plan.vrt));
    // The tiles, their VRT and the picture are one set: a run ended meanwhile ends once all are there.
    const EndingSignalsHeld held;
    for (std::size_t k = 0; k < jobs.size(); k++) {
        if (!outputs[k].in_place)
            outputs[k].unit.publish();
        std::vector<std::string> warnings = std::move(r.tiles[k].warnings);
        r.tiles[k] = outputs[k].report;
        r.tiles[k].warnings = std::move(warnings);
    }
    // Each record sums its output's bytes: on every core.
    for_each_tile(plan.windows, worker_count(), RepairStep::recording, {},
                  [&](std::size_t k, unsigned) { record_tile_output(work, staged, k, outputs[k]); });
    end(nullptr);
}

} // namespace karven::fill
