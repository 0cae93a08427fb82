#pragma once
// One grid repaired in memory, whole, as one piece: its voids marked (those kept NaN), its census
// taken, its pits filled by the passes or a solved fill. A file's repair and a caller's array
// (the Python module's) go through it alike.
#include <cstdint>
#include <functional>
#include <optional>

#include "grid.h"
#include "pit_filling.h"
#include "solved_fill.h"
#include "void_keeping.h"
#include "voids.h"

namespace karven {

struct GridRepair {
    ElevationCensus census;
    FillingStart start;
    FillMethod method = FillMethod::mean;
    FillResult filling;      // of a solved fill: its outcome and counts, no passes
    std::int64_t groups = 0; // of a solved fill: the groups of cells solved apart
    std::int64_t edge_voids_filled = 0; // of the cells filled, voids joined to the border
};

struct GridRepairChoices {
    std::optional<double> nodata; // of the cells as given, which are voids
    VoidKeeping keeping;
    PitRule pits = PitRule::at_or_below_zero;
    double pit_level = 0.0; // for PitRule::level
    FillMethod method = FillMethod::mean;
    unsigned workers = 1;
    // A solved fill's guide (guided_fill): a second DEM on the grid's cells, NaN where it has no
    // value, asked for once the filling starts.
    std::function<Grid<double>()> guide;
};

// What the repair tells its caller as it goes; each may throw to stop it.
struct GridRepairEvents {
    std::function<void(const ElevationCensus &census, const FillingStart &start)> before_filling;
    PassReport pass_done;           // the passes: after each
    SolveProgress groups_solved;    // a solved fill: as its groups are solved
    StopCheck stop;                 // a solved fill: asked within a large group's solve too
};

GridRepair repair_grid(Grid<double> &grid, const GridRepairChoices &choices, const GridRepairEvents &events = {});

} // namespace karven
