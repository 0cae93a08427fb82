#pragma once
// The fill of a mosaic's tiles, in one place for every method: the passes of means, or a solved
// fill. The driver's steps (summarise each tile, join what crosses their edges, finish each tile)
// ask it what the method does at each; they never branch on the method themselves.
#include <cstdint>
#include <vector>

#include "mosaic_tiles.h"
#include "solved_fill.h"
#include "repair_job.h"

namespace karven::fill {

// The join as the finishes take it. A solved fill's join also counts the groups it solved and the
// cells that no tile covers left at the input minimum.
struct FilledJoin {
    MosaicJoin join;
    std::int64_t groups = 0;
    std::int64_t uncovered_at_min = 0;
};

// A tile finished: its census and pits, and for a solved fill its groups and the cells it left at
// the mosaic's input minimum.
struct FilledTile {
    TileFinish finish;
    std::int64_t groups = 0;
    std::int64_t at_input_min = 0;
};

class MosaicFiller {
public:
    // The method and the rule of a mosaic's jobs (every tile's are the same).
    explicit MosaicFiller(const RepairJob &job);

    FillMethod method() const { return method_; }
    bool passes() const { return method_ == FillMethod::mean; }
    // The rule the tiles are summarised, joined and finished by.
    const MosaicRule &rule() const { return rule_; }

    // What the join takes besides the `handed` cells: a solved fill's solve of their groups.
    std::uint64_t solve_bytes(std::uint64_t handed) const;

    // Throws UnsolvableGroup for a group the solve cannot take; `census`, then, holds the mosaic's
    // census, which the report gives. `recount` is the passes' (see join_tiles).
    FilledJoin join(const std::vector<TileSummary> &summaries, MosaicShape shape, const Recount &recount,
                    ElevationCensus &census) const;

    // Throws InputChanged when the tile's edges are not those of its summary, and
    // UnsolvableGroup as the join does.
    FilledTile finish(Grid<double> &cells, const TileSummary &summary, MosaicShape shape, const MosaicJoin &join,
                      const TileJoin &part, unsigned workers, CellMask *were_pits) const;

    // Whether the mosaic lacks data once its join and every tile's finish counted the cells they
    // left at the input minimum (a solved fill; the passes' join decides it alone).
    bool lacks_data(const FilledJoin &join, std::int64_t tiles_at_input_min) const;

    // The filling's part of a report line: the method, the pit level, the passes.
    void filling_into(RepairReport &report, const MosaicJoin &join) const;

private:
    FillMethod method_;
    MosaicRule rule_;
};

} // namespace karven::fill
