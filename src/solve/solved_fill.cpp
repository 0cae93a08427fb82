/*
 * Groups the cells to fill, makes sure the largest group's solve can get its memory, has the
 * groups solved in the grid, then checks the error left and counts the outcome from the grid
 * itself. The order matters: the memory check comes before any value changes, the count after the
 * last. The memory check, the residual check and the count stand apart from the whole-grid solve
 * and take positions or offsets. Both failures are worded here, in the two makers of
 * UnsolvableGroup.
 */
#include "solved_fill.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <numeric>
#include <stdexcept>

#include "cell_groups.h"
#include "errors.h"
#include "group_solver.h"

namespace karven {

SolvedFill solve_fill(Grid<double> &grid, double pit_level, double input_min, std::int64_t count_at_min,
                      FillMethod method, unsigned workers, const SolveProgress &progress, const StopCheck &stop)
{
    // The next line takes every method but harmonic for a stencil reaching two cells, so the mean
    // must be turned away first.
    if (method == FillMethod::mean)
        throw InternalError("solve_fill: the passes are not a solved method");
    const CellGroups groups = group_cells_to_fill(grid, pit_level, method == FillMethod::harmonic ? 1 : 2);
    std::vector<std::size_t> every(groups.count());
    std::iota(every.begin(), every.end(), std::size_t{0});
    solving::check_group_memory(groups, every, method, grid.cols());
    solving::GridView view(grid);
    const double residual = solving::solve_groups(view, groups, every, pit_level, method, workers, progress, stop);
    // The grid already holds the solved values here: a throw leaves it changed, unlike one from
    // the memory check.
    solving::check_residual(residual, method);
    SolvedFill result = count_filled(grid, groups.cells, pit_level, input_min, count_at_min);
    result.groups = static_cast<std::int64_t>(groups.count());
    result.residual = residual;
    return result;
}

// With 5 columns, position 13 is row 2, column 3, both from 0.
SolvedFill count_filled(const Grid<double> &grid, const std::vector<std::int64_t> &cells, double pit_level,
                        double input_min, std::int64_t count_at_min)
{
    SolvedFill result;
    const auto cols = grid.cols();
    for (const std::int64_t p : cells) {
        const double v = grid[static_cast<int>(p / cols)][static_cast<int>(p % cols)];
        if (above_pit_level(v, pit_level))
            result.filled++;
        else
            result.pits_left++;
        // Exact equality is meant: a group with nothing to draw from keeps its values, so its
        // cells still hold the input minimum to the bit.
        if (v == input_min)
            result.count_at_min++;
    }
    // Cells at the minimum that were no pits stay where they are, as in the passes.
    if (count_at_min > 0 && !is_pit(input_min, pit_level))
        result.count_at_min = count_at_min;
    result.lack_of_data = result.count_at_min > 0;
    return result;
}

std::uint64_t group_solve_bytes(std::uint64_t cells, FillMethod method)
{
    // Zero tells check_group_memory that there is nothing to try.
    if (cells <= solving::factorised_limit)
        return 0; // a factorisation of so few cells takes a few megabytes
    return solving::lattice_solve_bytes(cells, solving::stencil_of(method).size());
}

namespace solving {

void check_group_memory(const CellGroups &groups, const std::vector<std::size_t> &which, FillMethod method,
                        std::int64_t cols, std::int64_t row0, std::int64_t col0)
{
    // The large groups are solved one after the other: memory for the largest does for all.
    if (which.empty())
        return;
    const auto size_of = [&](std::size_t g) { return groups.starts[g + 1] - groups.starts[g]; };
    const std::size_t largest = *std::max_element(which.begin(), which.end(), [&](std::size_t a, std::size_t b) {
        return size_of(a) < size_of(b);
    });
    const std::size_t size = groups.starts[largest + 1] - groups.starts[largest];
    const std::uint64_t needed = group_solve_bytes(size, method);
    if (needed == 0)
        return;
    // Only a trial: the block goes back at once, and nothrow turns a failure into the error below,
    // which names the group.
    if (void *room = ::operator new(static_cast<std::size_t>(needed), std::nothrow)) {
        ::operator delete(room);
        return;
    }
    const std::int64_t first = groups.cells[groups.starts[largest]];
    // Positions are told from 1 in the whole grid: with row0 1000, 100 columns and first 250, row
    // 1003. Bytes round up to whole MiB.
    throw UnsolvableGroup::too_large(method, row0 + first / cols + 1, col0 + first % cols + 1, size,
                                     (needed + (1u << 20) - 1) >> 20);
}

// The negated comparison also throws for a NaN residual, which `residual > equation_tolerance`
// would let through.
void check_residual(double residual, FillMethod method)
{
    // A factorisation refined leaves a few 1e-13 m; the iterations on a large group's lattice stop
    // within 64 units in the last place of the largest value they read (1.4e-11 m at 1000 m). A
    // solve that failed is not passed off as a fill.
    if (!(residual <= equation_tolerance))
        throw UnsolvableGroup::off_tolerance(method, residual);
}

} // namespace solving

UnsolvableGroup UnsolvableGroup::too_large(FillMethod method, std::int64_t row, std::int64_t column,
                                           std::uint64_t cells, std::uint64_t mebibytes)
{
    UnsolvableGroup e("the voids and pits joined at row " + std::to_string(row) + ", column " +
                          std::to_string(column) + " are " + std::to_string(cells) + " cells, whose " +
                          method_name(method) + " solve needs " + std::to_string(mebibytes) +
                          " MiB of memory besides the grid, more than can be had",
                      Why::memory, method);
    e.row = row;
    e.column = column;
    e.cells = cells;
    e.mebibytes = mebibytes;
    return e;
}

UnsolvableGroup UnsolvableGroup::off_tolerance(FillMethod method, double residual)
{
    // std::to_string would show 2e-8 as 0.000000. The 1e-9 is plain text and must follow
    // equation_tolerance if that changes.
    char off[64];
    std::snprintf(off, sizeof off, "%.3g m, more than 1e-9 m", residual);
    UnsolvableGroup e("the solve of the " + std::string(method_name(method)) + " fill left an equation off by " + off,
                      Why::tolerance, method);
    e.residual = residual;
    return e;
}

} // namespace karven
