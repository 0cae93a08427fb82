#pragma once
// The cells that a solved fill gives values to, in groups that are solved apart: no equation of
// one group reads a cell of another, so the groups can be solved in any order, on any thread.
#include <cstdint>
#include <vector>

#include "grid.h"

namespace karven {

struct CellGroups {
    std::vector<std::int64_t> cells;  // positions row * cols + column, each group's in row order
    std::vector<std::size_t> starts;  // group g is cells[starts[g], starts[g + 1])
    std::size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
};

// The cells at or below `pit_level` (voids, as -infinity, included; kept voids, NaN, never), joined
// into one group when they lie within `reach` rows and `reach` columns of each other (reach 1: the
// 8-neighbourhood). Groups come in the order of their first cell.
CellGroups group_cells_to_fill(const Grid<double> &grid, double pit_level, int reach);

// `cells` in groups: roots[k] is the index of the first cell of cell k's group (k for that cell
// itself). Groups come in the order of their first cell, each one's cells in the order given.
CellGroups gather_groups(const std::vector<std::int64_t> &cells, const std::vector<std::size_t> &roots);

} // namespace karven
