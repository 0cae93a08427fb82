#include "mosaic_tilewise.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>

#include "atomic_file.h"
#include "batch.h"
#include "ending_signals.h"
#include "mosaic_gdal.h"
#include "mosaic_tiles.h"
#include "parallel.h"
#include "voids.h"

namespace karven::fill {
namespace {

// What a tile takes while it is read, summarised or finished: its grid, and its pits' passes and
// flags at most twice as much again.
std::uint64_t bytes_for_tile(const MosaicPlan &plan, std::size_t k)
{
    const TileWindow &w = plan.windows[k];
    return bytes_needed(plan.tiles.jobs[k], w.rows, w.cols) + static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols) * 16;
}

// How many tiles at once fit in the memory there is, each the largest.
unsigned tiles_at_once(const MosaicPlan &plan)
{
    std::uint64_t largest = 0;
    for (std::size_t k = 0; k < plan.windows.size(); k++)
        largest = std::max(largest, bytes_for_tile(plan, k));
    const std::uint64_t available = memory_for_tiles();
    auto parallel = static_cast<unsigned>(std::min<std::size_t>(worker_count(), plan.windows.size()));
    while (parallel > 1 && largest * parallel > available)
        parallel--;
    return std::max(1u, parallel);
}

// "12.5 million cells a second"
std::string cells_a_second(double cells, double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f million cells a second", seconds > 0.0 ? cells / seconds / 1e6 : 0.0);
    return text;
}

// Runs work(k) for every tile, `parallel` at once, each given its share of the cores; `progress`
// hears the tiles done and the cells a second. The first failure ends the others' work as they
// come to their next tile.
void for_each_tile(const MosaicPlan &plan, unsigned parallel, const std::string &doing, const TileProgress &progress,
                   const std::function<void(std::size_t k, unsigned workers)> &work)
{
    const std::size_t tiles = plan.windows.size();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    double cells_done = 0.0;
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
            cells_done += static_cast<double>(plan.windows[k].rows) * plan.windows[k].cols;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (progress)
                progress(doing + ": " + std::to_string(done) + " of " + std::to_string(tiles) + " tiles, " +
                         cells_a_second(cells_done, seconds));
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

// A tile as its file gives it, every void -infinity, checked against its place in the mosaic.
LoadedDem load_tile(const MosaicPlan &plan, std::size_t k, unsigned workers, std::vector<std::string> &warnings)
{
    TileJob job = plan.tiles.jobs[k];
    job.workers = workers;
    LoadedDem dem = load_dem(job, {}, warnings);
    const TileWindow &w = plan.windows[k];
    if (dem.cells.rows() != w.rows || dem.cells.cols() != w.cols)
        throw std::runtime_error(job.input + ": changed while the mosaic was repaired");
    mark_voids(dem.cells, dem.nodata_made_voids ? std::nullopt : dem.nodata, false);
    return dem;
}

MosaicRule rule_of(const TileJob &job) { return {job.pits, job.pit_level, job.keep_edge_voids}; }

void census_into(TileReport &r, const ElevationCensus &c, int rows, int cols)
{
    r.census_taken = true;
    r.any_elevation = c.any_elevation;
    r.rows = rows;
    r.cols = cols;
    r.min = c.min;
    r.max = c.max;
    r.count_at_min = c.count_at_min;
    r.voids = c.voids;
    r.kept_voids = c.kept;
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// The join holds every cell that no tile covers: a mosaic mostly empty is refused before any work.
void check_uncovered(const MosaicPlan &plan)
{
    std::uint64_t covered = 0;
    for (const TileWindow &w : plan.windows)
        covered += static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols);
    const std::uint64_t uncovered = static_cast<std::uint64_t>(plan.rows) * static_cast<std::uint64_t>(plan.cols) - covered;
    const std::uint64_t needed = uncovered * bytes_per_joined_cell, available = memory_for_tiles();
    if (uncovered > std::numeric_limits<std::uint32_t>::max() || needed > available)
        throw std::runtime_error("the mosaic of " + std::to_string(plan.rows) + " lines and " + std::to_string(plan.cols) +
                                 " columns needs " + mebibytes(needed) + " in memory for the " + std::to_string(uncovered) +
                                 " cells that no tile covers, and " + mebibytes(available) + " are available");
}

} // namespace

void repair_tile_by_tile(const MosaicPlan &plan, const TileProgress &progress, MosaicReports &r)
{
    const std::vector<TileJob> &jobs = plan.tiles.jobs;
    const MosaicShape shape{plan.rows, plan.cols};
    const MosaicRule rule = rule_of(jobs.front());
    check_uncovered(plan);
    const unsigned parallel = tiles_at_once(plan);

    std::vector<TileSummary> summaries(jobs.size());
    for_each_tile(plan, parallel, "summarising", progress, [&](std::size_t k, unsigned workers) {
        LoadedDem dem = load_tile(plan, k, workers, r.tiles[k].warnings);
        summaries[k] = summarise_tile(dem.cells, plan.windows[k], shape, rule);
    });
    if (progress)
        progress("joining the tiles");
    const MosaicJoin join = join_tiles(summaries, shape, rule, [&](std::size_t k, double pit_level, double input_min) {
        std::vector<std::string> warnings;
        LoadedDem dem = load_tile(plan, k, worker_count(), warnings);
        return repair_inner(dem.cells, plan.windows[k], shape, rule, pit_level, input_min,
                            std::numeric_limits<std::int64_t>::max());
    });

    TileReport &m = r.mosaic;
    census_into(m, join.census, plan.rows, plan.cols);
    m.filling_done = true;
    m.method = FillMethod::mean;
    m.pit_level = join.start.pit_level;
    m.passes = join.passes;
    for (TileReport &t : r.tiles) {
        t.filling_done = true;
        t.method = FillMethod::mean;
        t.pit_level = m.pit_level;
        t.passes = m.passes;
    }
    if (join.lack_of_data) {
        m.status = TileStatus::lack_of_data;
        for (TileReport &t : r.tiles)
            t.status = TileStatus::lack_of_data;
        return;
    }

    // Every tile's files take their places once all are made, with the ending signals held.
    std::vector<OutputUnit> units(jobs.size());
    std::vector<std::unique_ptr<AtomicFile>> ascii_files(jobs.size());
    for_each_tile(plan, parallel, "writing", progress, [&](std::size_t k, unsigned workers) {
        TileReport &t = r.tiles[k];
        LoadedDem dem = load_tile(plan, k, workers, t.warnings);
        const TileFinish f = finish_tile(dem.cells, summaries[k], shape, rule, join, join.tiles[k]);
        census_into(t, f.census, dem.cells.rows(), dem.cells.cols());
        t.pits_left = f.pits_left;
        t.filled = f.pits_before - f.pits_left;
        t.edge_voids_filled = join.tiles[k].edge_voids_filled;
        TileJob job = jobs[k];
        job.workers = workers;
        write_dem(job, dem.cells, dem, dem.pixel_size, f.census.kept, {}, t.warnings, units[k], ascii_files[k]);
    });
    m.filled = join.uncovered_filled;
    m.pits_left = join.uncovered - join.uncovered_kept - join.uncovered_filled;
    m.edge_voids_filled = join.uncovered_edge_voids_filled;
    for (const TileReport &t : r.tiles) {
        m.filled += t.filled;
        m.pits_left += t.pits_left;
        m.edge_voids_filled += t.edge_voids_filled;
    }
    std::vector<std::string> outputs;
    {
        const EndingSignalsHeld held;
        for (std::size_t k = 0; k < jobs.size(); k++) {
            units[k].publish();
            r.tiles[k].status = TileStatus::written;
            outputs.push_back(jobs[k].output);
        }
    }
    if (progress)
        progress("writing " + plan.vrt);
    gdal::write_mosaic_vrt(plan.vrt, outputs, jobs.front().replace, [&](const std::string &text) {
        r.mosaic.warnings.push_back(plan.vrt + ": warning: " + text);
    });
    m.status = TileStatus::written;
}

} // namespace karven::fill
