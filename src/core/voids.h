#pragma once
// Voids: the cells of a grid that hold no elevation (its nodata value, NaN or an infinity). They
// are pits whatever the pit level, and never a neighbour that fills one. For the filling they
// stand below every elevation, as -infinity, so that the passes go on while any is left; a void
// to be kept is a NaN, which the filling neither fills nor reads.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "census.h"
#include "grid.h"
#include "void_cells.h"
#include "void_keeping.h"

namespace karven {

struct VoidCount {
    std::int64_t to_fill = 0; // now -infinity
    std::int64_t kept = 0;    // now NaN
};

// Marks the voids of `grid`: cells equal to `nodata` (when there is one) and cells that are not
// finite. With `keep_edge_voids`, the voids joined to the grid's border through other voids
// (8-neighbourhood) are kept; every other void is to be filled.
VoidCount mark_voids(Grid<double> &grid, std::optional<double> nodata, bool keep_edge_voids);

// mark_voids, or mark_kept_voids when sizes or distances keep voids: the voids joined to the
// border through voids (8-neighbourhood), as find_edge_voids finds them, unless they are kept
// for that, when there are none.
std::vector<bool> mark_voids_kept(Grid<double> &grid, std::optional<double> nodata, const VoidKeeping &keeping);

// The voids of `grid`, before mark_voids, that are joined to its border through other voids
// (8-neighbourhood): a flag a cell, row by row; empty when no cell of the border is a void.
std::vector<bool> find_edge_voids(const Grid<double> &grid, std::optional<double> nodata);

// The cells of `grid` at or below `pit_level`: its pits, voids to fill among them.
std::int64_t count_pits(const Grid<double> &grid, double pit_level);

// How many of the cells flagged in `cells` (as find_edge_voids flags them) are now above
// `pit_level`: after the filling, the voids at the border that it filled.
std::int64_t count_above(const Grid<double> &grid, const std::vector<bool> &cells, double pit_level);

// The elevations of a grid whose voids are marked: the census of its finite cells (none when it
// has none), and how many voids are left to fill.
struct ElevationCensus : Census {
    bool any_elevation = false;
    std::int64_t voids = 0; // -infinity cells
    std::int64_t kept = 0;  // NaN cells
    std::int64_t at_or_below_zero = 0; // elevations at or below 0
};
ElevationCensus take_elevation_census(const Grid<double> &grid);

// Which cells are pits: those at or below 0, those at the lowest value, those at or below a
// level of the user's, or none: the voids alone, which are pits whatever the rule.
enum class PitRule { at_or_below_zero, lowest, level, voids };

// Where the filling of a grid whose voids are marked starts: the pit level of the rule, and the
// input minimum whose cells the passes count down, with their count. The voids stand below every
// elevation: while any is left the filling goes on, and the lowest value is theirs. The voids
// alone are pits below every elevation: the level is -infinity.
struct FillingStart {
    double pit_level = 0.0;
    double input_min = 0.0;
    std::int64_t count_at_min = 0;
    // Whether there is anything to repair: a void to fill, or an elevation at or below the pit
    // level. Without, the grid is complete as it is; no pass runs.
    bool any_pit = false;
};
FillingStart filling_start(const ElevationCensus &census, PitRule rule, double level);

// The pit level of `rule` for a grid whose lowest value is `input_min` (-infinity with voids).
double pit_level_of(PitRule rule, double level, double input_min);

// Every kept void (NaN) becomes `value`: the nodata value of the output.
void write_kept_voids_as(Grid<double> &grid, double value);

} // namespace karven
