#include "mosaic_repair.h"

#include <chrono>
#include <functional>
#include <cmath>
#include <new>

#include "atomic_file.h"
#include "batch.h"
#include "errors.h"
#include "mosaic_gdal.h"
#include "mosaic_tilewise.h"
#include "parallel.h"
#include "output_unit.h"
#include "pit_filling.h"
#include "solved_fill.h"
#include "voids.h"

namespace karven::fill {
namespace {

struct MosaicError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a tile takes while it is read, or while its window is written.
std::uint64_t bytes_for_tile(const MosaicPlan &plan, std::size_t k)
{
    const TileWindow &w = plan.windows[k];
    return bytes_needed(plan.tiles.jobs[k], w.rows, w.cols) + static_cast<std::uint64_t>(w.rows) * static_cast<std::uint64_t>(w.cols) * 8;
}

// The mosaic's grid and the filling's position sets, and beside them `parallel` of the largest
// tiles as they are read and written.
std::uint64_t bytes_for(const MosaicPlan &plan, unsigned parallel)
{
    const auto cells = static_cast<std::uint64_t>(plan.rows) * static_cast<std::uint64_t>(plan.cols);
    std::uint64_t largest = 0;
    for (std::size_t k = 0; k < plan.tiles.jobs.size(); k++)
        largest = std::max(largest, bytes_for_tile(plan, k));
    return cells * 8 + cells / 2 + largest * parallel;
}

// The cells of a window, copied out of the mosaic.
Grid<double> cut(const Grid<double> &grid, const TileWindow &w)
{
    Grid<double> part(w.rows, w.cols);
    for (int i = 0; i < w.rows; i++)
        std::copy_n(grid[w.row + i] + w.col, w.cols, part[i]);
    return part;
}

// The flags of a window, as find_edge_voids gives them for the whole grid (none: none).
std::vector<bool> flags_of(const std::vector<bool> &flags, int cols, const TileWindow &w)
{
    std::vector<bool> part;
    if (flags.empty())
        return part;
    for (int i = 0; i < w.rows; i++) {
        const auto row = flags.begin() + (std::int64_t{w.row + i} * cols + w.col);
        part.insert(part.end(), row, row + w.cols);
    }
    return part;
}

// The passes, or a solved fill, of the whole grid, as a run of one input makes them.
void fill(Grid<double> &grid, double pit_level, double lowest, std::int64_t at_lowest, FillMethod method,
          unsigned workers, const TileProgress &progress, TileReport &report, bool &lack_of_data)
{
    report.method = method;
    if (method == FillMethod::mean) {
        const bool voids = lowest == -HUGE_VAL;
        const FillResult filled = fill_pits(grid, pit_level, lowest, at_lowest, [&](std::int64_t pass, std::int64_t left) {
            if (progress)
                progress("filling the mosaic: pass " + std::to_string(pass) + ", " + std::to_string(left) +
                         (voids ? " voids left" : " cells left at the minimum"));
        }, workers);
        report.passes = filled.passes;
        report.filled = filled.filled;
        report.pits_left = filled.pits_left;
        lack_of_data = filled.outcome == FillOutcome::lack_of_data;
        return;
    }
    try {
        const SolvedFill solved =
            solve_fill(grid, pit_level, lowest, at_lowest, method, workers, [&](std::int64_t done, std::int64_t groups) {
                if (progress)
                    progress("filling the mosaic: " + std::to_string(done) + " of " + std::to_string(groups) +
                             " groups solved");
            });
        report.groups = solved.groups;
        report.filled = solved.filled;
        report.pits_left = solved.pits_left;
        lack_of_data = solved.lack_of_data;
    } catch (const UnsolvableGroup &e) {
        throw MosaicError(std::string("the mosaic: ") + e.what());
    }
}

// The solved fills, whose groups reach two cells out, work on the mosaic's whole grid in memory.
void repair_whole(const MosaicPlan &plan, const TileProgress &progress, MosaicReports &r)
{
    const std::vector<TileJob> &jobs = plan.tiles.jobs;
    const std::uint64_t available = memory_for_tiles();
    // Tiles are read and written side by side, as many as the cores and the memory allow.
    unsigned parallel = static_cast<unsigned>(std::min<std::size_t>(worker_count(), jobs.size()));
    while (parallel > 1 && bytes_for(plan, parallel) > available)
        parallel--;
    const std::uint64_t needed = bytes_for(plan, parallel);
    if (needed > available)
        throw MosaicError("the mosaic of " + std::to_string(plan.rows) + " lines and " + std::to_string(plan.cols) +
                          " columns needs " + mebibytes(needed) + " in memory, and " + mebibytes(available) +
                          " are available: repair fewer tiles at once");
    const unsigned workers = worker_count();

    // What no tile covers is void, as a tile's nodata cells are.
    Grid<double> grid(plan.rows, plan.cols);
    for (int i = 0; i < grid.rows(); i++)
        std::fill_n(grid[i], grid.cols(), -HUGE_VAL);
    std::vector<LoadedDem> tiles(jobs.size());
    for_each_tile(plan.windows, parallel, "reading", progress, [&](std::size_t k, unsigned tile_workers) {
        TileJob job = jobs[k];
        job.workers = tile_workers;
        LoadedDem dem = load_dem(job, {}, r.tiles[k].warnings);
        const TileWindow &w = plan.windows[k];
        if (dem.cells.rows() != w.rows || dem.cells.cols() != w.cols)
            throw MosaicError(job.input + ": changed while the mosaic was read");
        mark_voids(dem.cells, dem.nodata_made_voids ? std::nullopt : dem.nodata, false);
        for (int i = 0; i < w.rows; i++)
            std::copy_n(dem.cells[i], w.cols, grid[w.row + i] + w.col);
        dem.cells = Grid<double>();
        tiles[k] = std::move(dem);
    });

    // The repair of the whole grid, as a run of one input does it.
    const TileJob &first = jobs.front();
    const std::vector<bool> edge_voids =
        first.keep_edge_voids ? std::vector<bool>{} : find_edge_voids(grid, std::nullopt);
    mark_voids(grid, std::nullopt, first.keep_edge_voids);
    report_census(r.mosaic, grid);
    const bool voids = r.mosaic.voids > 0;
    const double lowest = voids ? -HUGE_VAL : r.mosaic.min;
    const std::int64_t at_lowest = voids ? r.mosaic.voids : r.mosaic.count_at_min;
    const double pit_level = first.pits == PitRule::level    ? first.pit_level
                             : first.pits == PitRule::lowest ? lowest
                                                             : 0.0;
    std::vector<std::int64_t> pits_before(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); k++) {
        const Grid<double> part = cut(grid, plan.windows[k]);
        report_census(r.tiles[k], part);
        pits_before[k] = count_pits(part, pit_level);
    }
    r.mosaic.pit_level = pit_level;
    bool lack_of_data = false;
    fill(grid, pit_level, lowest, at_lowest, first.method, workers, progress, r.mosaic, lack_of_data);
    r.mosaic.filling_done = true;
    r.mosaic.edge_voids_filled = count_above(grid, edge_voids, pit_level);
    for (std::size_t k = 0; k < jobs.size(); k++) {
        TileReport &t = r.tiles[k];
        t.filling_done = true;
        t.method = r.mosaic.method;
        t.pit_level = pit_level;
        t.passes = r.mosaic.passes;
        t.groups = r.mosaic.groups;
    }
    if (lack_of_data) {
        r.mosaic.status = TileStatus::lack_of_data;
        for (TileReport &t : r.tiles)
            t.status = TileStatus::lack_of_data;
        return;
    }

    // Every tile's files take their places once all are made, with the ending signals held.
    std::vector<OutputUnit> units(jobs.size());
    std::vector<std::unique_ptr<AtomicFile>> ascii_files(jobs.size());
    for_each_tile(plan.windows, parallel, "writing", progress, [&](std::size_t k, unsigned tile_workers) {
        TileJob job = jobs[k];
        job.workers = tile_workers;
        const TileWindow &w = plan.windows[k];
        Grid<double> part = cut(grid, w);
        TileReport &t = r.tiles[k];
        t.pits_left = count_pits(part, pit_level);
        t.filled = pits_before[k] - t.pits_left;
        t.edge_voids_filled = count_above(part, flags_of(edge_voids, grid.cols(), w), pit_level);
        const ElevationCensus after = take_elevation_census(part);
        write_dem(job, part, tiles[k], tiles[k].pixel_size, after.kept, {}, t.warnings, units[k], ascii_files[k]);
    });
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
    r.mosaic.status = TileStatus::written;
}

} // namespace

TileJob mosaic_job(const MosaicPlan &plan)
{
    TileJob job;
    if (!plan.tiles.jobs.empty())
        job = plan.tiles.jobs.front();
    job.input = "mosaic";
    job.output = plan.vrt;
    return job;
}

MosaicReports repair_mosaic(const MosaicPlan &plan, const TileProgress &progress)
{
    const auto start = std::chrono::steady_clock::now();
    MosaicReports r;
    r.tiles.resize(plan.tiles.jobs.size());
    const auto failed = [&](const std::string &message) {
        r.mosaic.status = TileStatus::failed;
        r.mosaic.error = message;
    };
    try {
        if (plan.tiles.jobs.front().method == FillMethod::mean)
            repair_tile_by_tile(plan, progress, r);
        else
            repair_whole(plan, progress, r);
    } catch (const std::bad_alloc &) {
        failed("the mosaic: not enough memory");
    } catch (const AllocationError &e) {
        failed(std::string("the mosaic: ") + e.what());
    } catch (const std::runtime_error &e) {
        failed(e.what());
    }
    if (r.mosaic.status == TileStatus::failed)
        for (std::size_t k = 0; k < r.tiles.size(); k++)
            if (r.tiles[k].status != TileStatus::written) {
                r.tiles[k].status = TileStatus::failed;
                r.tiles[k].error = plan.tiles.jobs[k].input + ": not written, the mosaic failed";
            }
    r.mosaic.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (TileReport &t : r.tiles)
        t.seconds = r.mosaic.seconds;
    return r;
}

} // namespace karven::fill
