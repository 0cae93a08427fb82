#pragma once
// A mosaic filled by a solved method tile by tile. A group of cells whose every cell lies at least
// the stencil's reach in from its tile's edge is solved by that tile's finish, alone; every other
// group, with the cells around it from the tiles beside it, by the join. Each group's equations
// are those the whole grid's solve writes, in the same order, so every value is the same to the
// bit; memory holds the tiles in flight and the join, never the mosaic.
#include <cstdint>
#include <vector>

#include "mosaic_tiles.h"
#include "solved_fill.h"

namespace karven {

// The rule for the tiles' summaries of a mosaic filled by `method`: groups joined, cells handed
// on and edges kept as far as its stencil reaches, and no passes.
MosaicRule solving_rule(MosaicRule rule, FillMethod method);

struct SolvedJoin {
    MosaicJoin join;
    std::int64_t groups = 0;           // groups solved in the join
    std::int64_t uncovered_at_min = 0; // cells no tile covers that were left at the input minimum
    double residual = 0.0;             // the largest error of an equation, in metres
};

// The summaries, taken with solving_rule, joined into `solved` and the join's groups solved on
// `workers` threads. Throws UnsolvableGroup for a group too large, naming its first cell in the
// mosaic, or one whose equations the solve did not bring within the tolerance; the mosaic's
// census and pit level are in `solved` before any group is solved, for the report of a join that
// throws.
void join_tiles_solving(const std::vector<TileSummary> &tiles, MosaicShape shape, const MosaicRule &rule,
                        FillMethod method, unsigned workers, SolvedJoin &solved);

struct SolvedFinish {
    TileFinish finish;
    std::int64_t groups = 0;       // groups solved in the tile
    std::int64_t at_input_min = 0; // the tile's cells left at the mosaic's input minimum
    double residual = 0.0;
};

// The tile finished: `cells` as finish_tile takes them, and its kept voids NaN after it. Throws
// InputChanged as finish_tile does, and UnsolvableGroup as the join does.
SolvedFinish finish_tile_solving(Grid<double> &cells, const TileSummary &summary, MosaicShape shape,
                                 const MosaicRule &rule, const MosaicJoin &join, const TileJoin &part,
                                 FillMethod method, unsigned workers, CellMask *were_pits = nullptr);

// Whether the mosaic lacks data, as the solve of its whole grid finds it: `at_min` cells (of the
// tiles and of what no tile covers) were left at the input minimum.
bool solved_lack_of_data(const FillingStart &start, std::int64_t at_min);

} // namespace karven
