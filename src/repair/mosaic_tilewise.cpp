#include "mosaic_tilewise.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "memory_budget.h"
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

std::uint64_t bytes_for_window(const RepairJob &job, const TileWindow &w)
{
    return bytes_needed(job, w.rows, w.cols) + static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols) * 16;
}

unsigned windows_at_once(std::size_t tiles, std::uint64_t largest)
{
    const std::uint64_t available = memory_for_jobs();
    auto parallel = static_cast<unsigned>(std::min<std::size_t>(worker_count(), tiles));
    while (parallel > 1 && largest * parallel > available)
        parallel--;
    return std::max(1u, parallel);
}

bool keeps_every_window(const std::vector<TileWindow> &windows, std::uint64_t largest, unsigned parallel)
{
    std::uint64_t cells = 0;
    for (const TileWindow &w : windows)
        cells += static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols);
    return cells * sizeof(double) + largest * parallel <= memory_for_jobs();
}

void for_each_window(const std::vector<TileWindow> &windows, unsigned parallel, RepairStep step,
                   const RepairProgress &progress, const std::function<void(std::size_t k, unsigned workers)> &work,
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

void repair_tile_by_tile(const MosaicPlan &plan, const RepairProgress &progress, const ReportText &report_text,
                         MosaicReports &r)
{
    const std::vector<RepairJob> &jobs = plan.tiles.jobs;
    check_mosaic_grid(plan);
    const unsigned parallel = windows_at_once(plan.windows.size(), largest_tile(plan));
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
    std::vector<LoadedDem> kept(keeps_every_window(plan.windows, largest_tile(plan), parallel) ? jobs.size() : 0);
    std::atomic<std::uint64_t> handed{0};
    for_each_window(plan.windows, parallel, RepairStep::summarising, progress, [&](std::size_t k, unsigned workers) {
        SummarisedTile summarised = summarise_stage(work, staged, k, workers, r.tiles[k].warnings);
        if (!kept.empty())
            kept[k] = std::move(summarised.dem);
        check_join_memory(plan, handed += summarised.handed);
    });
    if (progress)
        progress(whole_step(RepairStep::joining_tiles));
    // Each finish reads its own part from the work folder: the parts need not stay in memory.
    FilledJoin join;
    try {
        join = join_stage(work, staged);
    } catch (const UnsolvableJoin &e) {
        // The mosaic's census is reported, as the whole grid's is, also when a group cannot be solved.
        census_into(r.mosaic, e.census, plan.rows, plan.cols);
        throw;
    }
    std::vector<TileJoin>().swap(join.join.tiles);
    // The end, whose report run_fill writes.
    const auto end = [&](const std::vector<RepairReport> *lacking) {
        const MosaicEnding ended = end_mosaic(work, staged, join, false, EndReport{report_text, {}}, lacking);
        if (!ended.end)
            throw std::logic_error(work.path() + ": a tile's finish is missing");
        r.mosaic = ended.end->report;
    };
    const auto lack_of_data = [&](std::vector<RepairReport> lacking) {
        for (std::size_t k = 0; k < jobs.size(); k++) {
            lacking[k].status = RepairStatus::lack_of_data;
            std::vector<std::string> warnings = std::move(r.tiles[k].warnings);
            r.tiles[k] = lacking[k];
            r.tiles[k].warnings = std::move(warnings);
        }
        join.join.lack_of_data = true;
        end(&lacking);
    };
    if (join.join.lack_of_data) {
        lack_of_data(tiles_lacking_data(work, staged, join.join));
        return;
    }

    // Every tile's files take their places once all are made.
    std::vector<TileOutput> outputs(jobs.size());
    for_each_window(plan.windows, parallel, RepairStep::writing, progress, [&](std::size_t k, unsigned workers) {
        outputs[k] = make_tile_output(work, staged, join.join, k, workers, false, kept.empty() ? nullptr : &kept[k]);
        std::vector<std::string> &warnings = outputs[k].report.warnings;
        r.tiles[k].warnings.insert(r.tiles[k].warnings.end(), warnings.begin(), warnings.end());
    });
    // A solved fill's lack of data shows once every tile is finished: nothing is written.
    std::int64_t at_input_min = 0;
    for (const TileOutput &output : outputs)
        at_input_min += output.at_input_min;
    if (MosaicFiller(jobs.front()).lacks_data(join, at_input_min)) {
        std::vector<RepairReport> lacking;
        for (TileOutput &output : outputs)
            lacking.push_back(std::move(output.report));
        lack_of_data(std::move(lacking));
        return;
    }
    for (const TileOutput &output : outputs)
        if (output.unwritten)
            std::rethrow_exception(output.unwritten);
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
    for_each_window(plan.windows, worker_count(), RepairStep::recording, {},
                  [&](std::size_t k, unsigned) { record_tile_output(work, staged, k, outputs[k]); });
    end(nullptr);
}

} // namespace karven::fill
