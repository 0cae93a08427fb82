#pragma once
// A solved fill guided by a second DEM of the same ground on the same cells (a coarser survey, a
// national DEM warped to the grid): each group of cells to fill takes the guide's values plus a
// correction, the correction solved by the group's method from the differences between the grid
// and the guide around the group. The fill meets the cells around it exactly as the unguided fill
// does, and keeps the guide's shape inside: where the guide is off by a constant, the fill is
// the guide plus that constant.
//
// Where the guide has no value (NaN) near a group, its gaps there are filled first from its own
// values around them by the same method, so that the guide goes on smoothly across them: in such
// a gap the fill satisfies the method's own equation, the unguided fill's shape, and it joins
// the guided part without a seam. A group with no guide value within reach of its stencil is
// filled without the guide, as solve_fill fills it.
#include <cstdint>

#include "grid.h"
#include "solved_fill.h"

namespace karven {

struct GuidedFill {
    SolvedFill fill;                  // as solve_fill tells it, over every group
    std::int64_t guided_groups = 0;   // of fill.groups: those the guide shaped
};

// Fills `grid` in place as solve_fill does (voids -infinity, kept voids NaN, pits at or below
// `pit_level`), each group guided by `guide`, a grid of the same size whose NaN cells have no
// value (it is taken, to hold the guide completed near the groups). `progress` hears the groups solved of all; `stop` stops the solve as solve_fill's.
// Throws std::invalid_argument for the passes (FillMethod::mean) or a guide of another size;
// UnsolvableGroup and SolveStopped as solve_fill.
GuidedFill guided_fill(Grid<double> &grid, Grid<double> guide, double pit_level, double input_min,
                       std::int64_t count_at_min, FillMethod method, unsigned workers,
                       const SolveProgress &progress = {}, const StopCheck &stop = {});

} // namespace karven
