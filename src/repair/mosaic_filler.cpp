/*
 * Sends each step of a mosaic's fill either to the tile functions of the passes or to those of a
 * solved fill, and brings both results into the same FilledJoin and FilledTile. The constructor
 * settles the method and the rule once, so that summaries, join and finishes work by one rule. The
 * start that the join decides is what the test for a lack of data goes by.
 */
#include "mosaic_filler.h"

#include <limits>

#include "mosaic_solve.h"
#include "parallel.h"

namespace karven::fill {

MosaicFiller::MosaicFiller(const RepairJob &job) : method_(job.method), rule_(rule_of(job))
{
    // Settled before any tile is summarised, since callers read it through rule().
    if (!passes())
        rule_ = solving_rule(rule_, method_);
}

std::uint64_t MosaicFiller::solve_bytes(std::uint64_t handed) const
{
    return passes() ? 0 : group_solve_bytes(handed, method_);
}

FilledJoin MosaicFiller::join(const std::vector<TileSummary> &summaries, MosaicShape shape, const Recount &recount,
                              ElevationCensus &census) const
{
    FilledJoin filled;
    if (passes()) {
        filled.join = join_tiles(summaries, shape, rule_, recount);
        census = filled.join.census;
        return filled;
    }
    // Declared outside the try, so that the census taken before a group proved unsolvable can
    // still be handed out.
    SolvedJoin solved;
    try {
        join_tiles_solving(summaries, shape, rule_, method_, worker_count(), solved);
    } catch (const UnsolvableGroup &) {
        census = solved.join.census;
        throw;
    }
    census = solved.join.census;
    filled.join = std::move(solved.join);
    filled.groups = solved.groups;
    filled.uncovered_at_min = solved.uncovered_at_min;
    // A cell the join leaves at the input minimum is a lack of data already, whatever the tiles'
    // finishes find: told at the join, as the passes' join tells theirs, before any tile is written.
    std::int64_t at_min = solved.uncovered_at_min;
    // With an input minimum of 3, a handed cell that the join gives 3 is counted, one given 3.5 is
    // not.
    for (const TileJoin &part : filled.join.tiles)
        for (const HandedCell &cell : part.cells)
            at_min += cell.value == filled.join.start.input_min;
    filled.join.lack_of_data = solved_lack_of_data(filled.join.start, at_min);
    return filled;
}

FilledTile MosaicFiller::finish(Grid<double> &cells, const TileSummary &summary, MosaicShape shape,
                                const MosaicJoin &join, const TileJoin &part, unsigned workers,
                                CellMask *were_pits) const
{
    FilledTile filled;
    if (passes()) {
        filled.finish = finish_tile(cells, summary, shape, rule_, join, part, were_pits);
        return filled;
    }
    const SolvedFinish solved =
        finish_tile_solving(cells, summary, shape, rule_, join, part, method_, workers, were_pits);
    filled.finish = solved.finish;
    filled.groups = solved.groups;
    filled.at_input_min = solved.at_input_min;
    return filled;
}

bool MosaicFiller::lacks_data(const FilledJoin &join, std::int64_t tiles_at_input_min) const
{
    if (passes() || join.join.lack_of_data)
        return join.join.lack_of_data;
    // 2 uncovered cells and 3 left in the tiles are judged as 5.
    return solved_lack_of_data(join.join.start, join.uncovered_at_min + tiles_at_input_min);
}

void MosaicFiller::filling_into(RepairReport &report, const MosaicJoin &join) const
{
    report.filling_done = true;
    report.method = method_;
    report.pit_level = join.start.pit_level;
    report.passes = passes() ? join.passes : 0;
}

} // namespace karven::fill
