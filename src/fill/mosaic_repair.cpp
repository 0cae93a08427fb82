#include "mosaic_repair.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <new>
#include <optional>

#include "atomic_file.h"
#include "batch.h"
#include "ending_signals.h"
#include "errors.h"
#include "mosaic_gdal.h"
#include "mosaic_solve.h"
#include "mosaic_stages.h"
#include "mosaic_tilewise.h"
#include "output_unit.h"
#include "parallel.h"

namespace karven::fill {
namespace {

struct MosaicError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A tile finished by a solved fill, or the mosaic's message for why it cannot be.
SolvedFinish finish_solving(const MosaicPlan &plan, std::size_t k, Grid<double> &cells, const TileSummary &summary,
                            const MosaicRule &rule, const SolvedJoin &join, FillMethod method, unsigned workers,
                            CellMask *were_pits = nullptr)
{
    try {
        return finish_tile_solving(cells, summary, MosaicShape{plan.rows, plan.cols}, rule, join.join,
                                   join.join.tiles[k], method, workers, were_pits);
    } catch (const InputChanged &) {
        throw MosaicError(plan.tiles.jobs[k].input + ": changed while the mosaic was repaired");
    } catch (const UnsolvableGroup &e) {
        throw MosaicError(std::string("the mosaic: ") + e.what());
    }
}

// The solved fills tile by tile: each tile read and summarised, the join's groups solved, then
// each tile finished and its output staged. Where every tile fits in memory it is read once; else
// again for its finish. No output takes its place until every one is made, and none if the mosaic
// lacks data.
void repair_solved(const MosaicPlan &plan, const TileProgress &progress, MosaicReports &r)
{
    const std::vector<TileJob> &jobs = plan.tiles.jobs;
    const TileJob &first = jobs.front();
    const FillMethod method = first.method;
    check_mosaic_grid(plan);
    const std::uint64_t largest = largest_tile(plan);
    const unsigned parallel = tiles_at_once(jobs.size(), largest);
    const bool keep = keeps_every_tile(plan.windows, largest, parallel);
    const MosaicShape shape{plan.rows, plan.cols};
    const MosaicRule rule = solving_rule(rule_of(first), method);

    std::vector<TileSummary> summaries(jobs.size());
    std::vector<LoadedDem> tiles(jobs.size());
    std::atomic<std::uint64_t> handed{0};
    for_each_tile(plan.windows, parallel, RepairStep::summarising, progress, [&](std::size_t k, unsigned workers) {
        LoadedDem dem = load_tile(plan, k, workers, r.tiles[k].warnings);
        summaries[k] = summarise_tile(dem.cells, plan.windows[k], shape, rule);
        const std::uint64_t joined = handed += summaries[k].handed.size();
        check_join_memory(plan, joined, group_solve_bytes(joined, method));
        if (!keep)
            dem.cells = Grid<double>();
        tiles[k] = std::move(dem);
    });
    // A tile read again must give the cells it gave; GDAL's warnings were told at the first read.
    const auto cells_of = [&](std::size_t k, unsigned workers) -> Grid<double> & {
        LoadedDem &dem = tiles[k];
        if (dem.cells.empty()) {
            std::vector<std::string> told;
            dem.cells = load_tile(plan, k, workers, told).cells;
            if (fingerprint_of(dem.cells) != summaries[k].fingerprint)
                throw MosaicError(jobs[k].input + ": changed while the mosaic was repaired");
        }
        return dem.cells;
    };

    if (progress)
        progress(whole_step(RepairStep::joining_tiles));
    // The mosaic's census is reported, as the whole grid's is, also when a group cannot be solved.
    TileReport &m = r.mosaic;
    SolvedJoin join;
    try {
        join_tiles_solving(summaries, shape, rule, method, worker_count(), join);
    } catch (const UnsolvableGroup &e) {
        census_into(m, join.join.census, plan.rows, plan.cols);
        throw MosaicError(std::string("the mosaic: ") + e.what());
    }
    census_into(m, join.join.census, plan.rows, plan.cols);
    for (TileSummary &s : summaries)
        std::vector<HandedCell>().swap(s.handed);

    // Each tile finished and written, its output staged: whether a cell was left with nothing to
    // draw from shows only once every tile is solved, and a mosaic that lacks data writes nothing,
    // whatever its outputs would have met. Also each tile's part of the picture.
    std::vector<SolvedFinish> finishes(jobs.size());
    std::vector<std::optional<BlockSums>> pictures(plan.preview ? jobs.size() : 0);
    std::vector<OutputUnit> units(jobs.size());
    std::vector<std::unique_ptr<AtomicFile>> ascii_files(jobs.size());
    std::vector<std::exception_ptr> unwritten(jobs.size());
    for_each_tile(plan.windows, parallel, RepairStep::writing, progress, [&](std::size_t k, unsigned workers) {
        const TileWindow &w = plan.windows[k];
        std::optional<CellMask> were_pits;
        if (plan.preview)
            were_pits.emplace(w.rows, w.cols);
        Grid<double> &cells = cells_of(k, workers);
        finishes[k] = finish_solving(plan, k, cells, summaries[k], rule, join, method, workers,
                                     were_pits ? &*were_pits : nullptr);
        if (were_pits) {
            // Drawn before the output's writing turns the kept voids into nodata values.
            pictures[k] = BlockSums::part(plan.rows, plan.cols, plan.picture.longest_side, w.row, w.col, w.rows, w.cols);
            pictures[k]->add(cells, *were_pits, join.join.start.pit_level, w.row, w.col);
        }
        TileJob job = jobs[k];
        job.workers = workers;
        try {
            write_dem(job, cells, tiles[k], tiles[k].pixel_size, finishes[k].finish.census.kept, {},
                      r.tiles[k].warnings, units[k], ascii_files[k]);
        } catch (const std::runtime_error &) {
            unwritten[k] = std::current_exception();
        }
        tiles[k].cells = Grid<double>();
    });
    m.filling_done = true;
    m.method = method;
    m.pit_level = join.join.start.pit_level;
    m.groups = join.groups;
    m.filled = join.join.uncovered_filled;
    m.pits_left = join.join.uncovered - join.join.uncovered_kept - join.join.uncovered_filled;
    m.edge_voids_filled = join.join.uncovered_edge_voids_filled;
    std::int64_t at_min = 0;
    for (std::size_t k = 0; k < jobs.size(); k++) {
        const TileFinish &f = finishes[k].finish;
        TileReport &t = r.tiles[k];
        census_into(t, f.census, plan.windows[k].rows, plan.windows[k].cols);
        t.pits_left = f.pits_left;
        t.filled = f.pits_before - f.pits_left;
        t.edge_voids_filled = join.join.tiles[k].edge_voids_filled;
        m.groups += finishes[k].groups;
        m.filled += t.filled;
        m.pits_left += t.pits_left;
        m.edge_voids_filled += t.edge_voids_filled;
        at_min += finishes[k].at_input_min;
    }
    for (TileReport &t : r.tiles) {
        t.filling_done = true;
        t.method = method;
        t.pit_level = m.pit_level;
    }
    // A tile's line counts its own groups; the join's are the mosaic's alone.
    for (std::size_t k = 0; k < jobs.size(); k++)
        r.tiles[k].groups = finishes[k].groups;
    if (solved_lack_of_data(join.join.start, at_min + join.uncovered_at_min)) {
        m.status = TileStatus::lack_of_data;
        for (TileReport &t : r.tiles)
            t.status = TileStatus::lack_of_data;
        return;
    }

    for (const std::exception_ptr &failure : unwritten)
        if (failure)
            std::rethrow_exception(failure);
    std::optional<BlockSums> picture;
    if (plan.preview) {
        // Merged in the order of the tiles, as the stages merge theirs: the same sums, the same picture.
        picture.emplace(plan.rows, plan.cols, plan.picture.longest_side);
        for (const std::optional<BlockSums> &part : pictures)
            picture->merge(*part);
    }
    if (progress)
        progress(whole_step(RepairStep::writing, plan.vrt));
    // The tiles, their VRT and the picture take their places as one set: a run ended meanwhile
    // ends once all are there.
    const EndingSignalsHeld held;
    std::vector<std::string> outputs;
    for (std::size_t k = 0; k < jobs.size(); k++) {
        units[k].publish();
        r.tiles[k].status = TileStatus::written;
        outputs.push_back(jobs[k].output);
    }
    gdal::write_mosaic_vrt(plan.vrt, outputs, first.replace, [&](const std::string &text) {
        m.warnings.push_back(plan.vrt + ": warning: " + text);
    });
    if (picture)
        write_mosaic_picture(plan, *picture, m, first.replace);
    m.status = TileStatus::written;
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
            repair_solved(plan, progress, r);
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
