#pragma once
// Fills solved exactly, beside the passes: the cells the passes would fill (pits and voids, kept
// voids never) take the values that make a stencil hold at every one of them, the other cells held
// fixed.
//   harmonic:   every filled cell is the mean of its four side neighbours (a neighbour outside the
//               grid, or a kept void, is left out of the mean);
//   biharmonic: the 13-point stencil of the squared Laplacian is zero at every filled cell; a cell
//               outside the grid takes the value of the nearest grid cell, and a kept void the
//               value of the cell whose stencil reaches it.
// The groups of cells that the stencil joins are solved one apart from the other (small ones
// directly and refined, large ones by iterations over the lattice of their cells) until every
// equation holds to within 1e-9 m; the result does not depend on the thread count.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid.h"

namespace karven {

enum class FillMethod { mean, harmonic, biharmonic };

// "mean", "harmonic", "biharmonic".
const char *method_name(FillMethod method);

struct SolvedFill {
    bool lack_of_data = false;     // a cell at the input minimum is left: nothing to draw from
    std::int64_t groups = 0;       // groups solved
    std::int64_t filled = 0;       // cells given a value that ended above the pit level
    std::int64_t pits_left = 0;    // cells still at or below the pit level
    std::int64_t count_at_min = 0; // cells still at the input minimum
    double residual = 0.0;         // the largest error of an equation, in metres
};

// A group of cells the fill cannot give values to: one whose solve memory cannot hold (its
// message says how much it needs), or whose equations the solve did not bring within the
// tolerance.
struct UnsolvableGroup : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A solve that its caller asked to stop.
struct SolveStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Told once the groups are known, and as they are solved: groups solved of all.
using SolveProgress = std::function<void(std::int64_t solved, std::int64_t groups)>;

// Asked on the caller's thread between groups and, within a large group's solve, at least every
// few hundredths of a second: true stops the solve.
using StopCheck = std::function<bool()>;

// The bytes the solve of a group of `cells` cells by `method` takes, at most, beyond the grid:
// what a join that solves such a group must count besides its cells.
std::uint64_t group_solve_bytes(std::uint64_t cells, FillMethod method);

// Fills `grid` in place by `method` (harmonic or biharmonic). A group with no cell of fixed value
// in reach of its stencil keeps its values; when that leaves a cell at `input_min` (and there were
// `count_at_min` > 0 of them), the result is a lack of data, as for the passes. Throws
// UnsolvableGroup: for a group that memory cannot hold before any cell changes. Throws
// SolveStopped when `stop` asks, the groups already solved keeping their values.
SolvedFill solve_fill(Grid<double> &grid, double pit_level, double input_min, std::int64_t count_at_min,
                      FillMethod method, unsigned workers, const SolveProgress &progress = {},
                      const StopCheck &stop = {});

// What a fill that gave `cells` (positions row x cols + column) their values left, counted as
// solve_fill counts it: filled, pits left, cells at the minimum and the lack of data.
SolvedFill count_filled(const Grid<double> &grid, const std::vector<std::int64_t> &cells, double pit_level,
                        double input_min, std::int64_t count_at_min);

} // namespace karven
