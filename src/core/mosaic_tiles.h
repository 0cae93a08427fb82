#pragma once
// A mosaic repaired tile by tile, exactly as the passes over its whole grid repair it. Valid cells
// never change, so the repair is local to each 8-connected group of pits: a tile repairs on its own
// the groups that lie inside it, and hands on the groups that touch its edge, with the cells around
// them and its edge rows, to a join that repairs them together. What must be agreed over the whole
// mosaic is small: its census, the pit level and input minimum that follow from it, and the number
// of passes, which each tile and the join give as the change, pass after pass, in the cells at the
// input minimum.
//
// Three steps, each of which a separate process may run: summarise_tile for every tile (its own
// part of the repair, as a summary), join_tiles over all the summaries, and finish_tile for every
// tile, which repeats its own part for the agreed number of passes and lays the join's cells in.
#include <cstdint>
#include <functional>
#include <vector>

#include "cell_filling.h"
#include "census.h"
#include "grid.h"
#include "relief.h"
#include "void_keeping.h"
#include "voids.h"

namespace karven {

// Where a tile lies in the mosaic, in cells from its top-left corner.
struct TileWindow {
    int row = 0;
    int col = 0;
    int rows = 0;
    int cols = 0;
};

// The mosaic's grid: the bounding box of its tiles. What no tile covers is void.
struct MosaicShape {
    int rows = 0;
    int cols = 0;
};

struct MosaicRule {
    PitRule pits = PitRule::at_or_below_zero;
    double level = 0.0; // for PitRule::level
    bool keep_edge_voids = false;
    // How far the fill reads around a cell: 1, its eight neighbours, for the passes and the
    // harmonic fill; 2 for the biharmonic's stencil. Groups join within it, and a tile hands on
    // the cells within it of its groups at the edge, and its edges this deep.
    int reach = 1;
    bool passes = true; // the passes fill the tile's inner groups; else a fill of the caller's
    std::optional<std::int64_t> max_distance{}; // voids farther from every valid cell are kept
    std::optional<std::int64_t> max_void{};     // components of more voids are kept

    VoidKeeping keeping() const { return {keep_edge_voids, max_distance, max_void}; }
};

// A cell that a tile hands on to the join, by its place in the mosaic (row x cols + col).
struct HandedCell {
    enum Flags : std::uint8_t {
        pit = 1,       // of a group that touches the tile's edge: the join repairs it
        edge_void = 2, // a void that the tile's own voids join to the mosaic's border
    };
    std::uint64_t place = 0;
    double value = 0.0;
    std::uint8_t flags = 0;
};

// A handed void's part of a component of voids that reaches past its tile, by its place in the
// tile's list of such parts; none for every other handed cell.
constexpr std::uint32_t no_piece = 0xffffffffu;

// The extremes of a tile's elevations, with where the first of each lies in the mosaic, so that
// the mosaic's census keeps the value a scan of its whole grid keeps (+0 or -0).
struct TileCensus {
    Extremes elevations;
    std::uint64_t first_low = 0;  // the mosaic place of the first cell at the lowest
    std::uint64_t first_high = 0; // and at the highest
    std::int64_t at_or_below_zero = 0; // elevations at or below 0
};

struct TileSummary {
    TileWindow window;
    TileCensus census;
    std::int64_t kept = 0;        // voids the tile alone joins to the mosaic's border, kept
    std::int64_t inner_voids = 0; // voids of the groups inside the tile
    // Of those, the voids joined to the mosaic's border through voids the tile keeps: filled from
    // the border's side too, though their group stays inside the tile.
    std::int64_t inner_edge_voids = 0;
    std::uint64_t fingerprint = 0; // of the cells as given: a tile read again must give them alike
    // The repair of the groups inside the tile, as the tile assumed it: the pit level and input
    // minimum that it took, and its passes.
    double pit_level = 0.0;
    double input_min = 0.0;
    CellFillLog inner;
    std::vector<HandedCell> handed; // the groups at the tile's edge and the cells around them
    // Where sizes or distances keep voids: the voids (kept or not) of each of the tile's parts of
    // components that reach past it, and the part of each handed cell (empty otherwise).
    std::vector<std::int64_t> piece_cells;
    std::vector<std::uint32_t> handed_pieces;
    // The tile's outer rows and columns, `reach` of each, row after row: the cells that the
    // groups of the tiles beside it may have for neighbours.
    std::vector<double> top, bottom, left, right;
};

// How a tile's own groups are repaired once the mosaic is known.
enum class InnerRepair {
    as_assumed, // the tile's pit level and input minimum were the mosaic's
    none,       // the mosaic's pit level leaves the tile no pit of its own
};

// What the join gives each tile for its finish.
struct TileJoin {
    InnerRepair inner = InnerRepair::as_assumed;
    std::vector<HandedCell> cells; // the join's cells in the tile, repaired (kept voids NaN)
    std::int64_t edge_voids_filled = 0;
};

struct MosaicJoin {
    ElevationCensus census; // of the mosaic, its kept voids known
    FillingStart start;     // the pit level and input minimum of the mosaic, and the count at it
    std::int64_t passes = 0;
    bool lack_of_data = false;
    std::vector<TileJoin> tiles;
    // The cells that no tile covers, voids all: how many were filled, kept or left.
    std::int64_t uncovered = 0;
    std::int64_t uncovered_kept = 0;
    std::int64_t uncovered_filled = 0;
    std::int64_t uncovered_edge_voids_filled = 0;
};

// What the join takes for each cell it holds (a cell handed on by a tile, or one no tile covers):
// measured, about 190 bytes resident for a void joined whole, and more of the address space.
constexpr std::uint64_t bytes_per_joined_cell = 256;

// The tile's inner repair counted again at the mosaic's input minimum, when the tile's own
// assumption cannot tell the count (a case of rounding at a few ulps from the pit level).
using Recount = std::function<CellFillLog(std::size_t tile, double pit_level, double input_min)>;

// A fingerprint of every cell's bits: two reads of a tile that give different cells give
// different fingerprints, but for a chance of one in 2^64.
std::uint64_t fingerprint_of(const Grid<double> &cells);

// `cells`: the tile's elevations in metres, every void -infinity. Its kept voids become NaN here.
TileSummary summarise_tile(Grid<double> &cells, const TileWindow &window, MosaicShape shape, const MosaicRule &rule);

// Throws SummariesDisagree for summaries that hand on cells whose neighbours none of them holds.
MosaicJoin join_tiles(const std::vector<TileSummary> &tiles, MosaicShape shape, const MosaicRule &rule,
                      const Recount &recount);

// The inner repair of a tile alone, at the pit level and input minimum given, for at most
// `max_passes`: what the join's recount runs. `cells` as for summarise_tile.
CellFillLog repair_inner(Grid<double> &cells, const TileWindow &window, MosaicShape shape, const MosaicRule &rule,
                         double pit_level, double input_min, std::int64_t max_passes);

struct TileFinish {
    ElevationCensus census;     // of the tile, its kept voids known, before the filling
    std::int64_t pits_before = 0; // at or below the mosaic's pit level
    std::int64_t pits_left = 0;
};

// The tile repaired: `cells` as for summarise_tile, the summary it gave and the join's part.
// After it, the kept voids are NaN. Throws InputChanged when the tile's edges are not
// those of the summary. With `were_pits`, the tile's pits before the filling are flagged there,
// for its picture.
TileFinish finish_tile(Grid<double> &cells, const TileSummary &summary, MosaicShape shape, const MosaicRule &rule,
                       const MosaicJoin &join, const TileJoin &part, CellMask *were_pits = nullptr);

// A finish whose inner groups another fill repairs, between the two: start_finish marks the kept
// voids, checks the edges as finish_tile does and gives the census and pits before the filling;
// end_finish lays the join's cells in and counts the pits left.
TileFinish start_finish(Grid<double> &cells, const TileSummary &summary, MosaicShape shape, const MosaicRule &rule,
                        const MosaicJoin &join, const TileJoin &part, CellMask *were_pits = nullptr);
void end_finish(Grid<double> &cells, const TileWindow &window, MosaicShape shape, const MosaicJoin &join,
                const TileJoin &part, TileFinish &finish);

} // namespace karven
