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
#include <stdexcept>
#include <string>
#include <vector>

#include "fill_method.h"
#include "grid.h"
#include "solve_control.h"

namespace karven {

struct SolvedFill {
    bool lack_of_data = false;     // a cell at the input minimum is left: nothing to draw from
    std::int64_t groups = 0;       // groups solved
    std::int64_t filled = 0;       // cells given a value that ended above the pit level
    std::int64_t pits_left = 0;    // cells still at or below the pit level
    std::int64_t count_at_min = 0; // cells still at the input minimum
    double residual = 0.0;         // the largest error of an equation, in metres
};

// A group of cells the fill cannot give values to: one whose solve memory cannot hold, or whose
// equations the solve did not bring within the tolerance. Its message tells the facts below.
struct UnsolvableGroup : std::runtime_error {
    enum class Why { memory, tolerance };
    // A group of `cells` cells from (row, column) of the whole grid, from 1, whose solve needs
    // `mebibytes` besides the grid.
    static UnsolvableGroup too_large(FillMethod method, std::int64_t row, std::int64_t column, std::uint64_t cells,
                                     std::uint64_t mebibytes);
    // Equations left off by `residual` metres.
    static UnsolvableGroup off_tolerance(FillMethod method, double residual);

    Why why;
    FillMethod method;
    std::int64_t row = 0, column = 0;
    std::uint64_t cells = 0, mebibytes = 0;
    double residual = 0.0;

private:
    UnsolvableGroup(const std::string &message, Why why_, FillMethod method_)
        : std::runtime_error(message), why(why_), method(method_)
    {
    }
};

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
