/*
 * Checks the order in which a grid's cells are visited, from cell to rank and back, and the
 * neighbours listed for each kind of cell. Small grids are compared with the full list from
 * plain_order, where a cell's index is its rank. A grid too large to list is checked at cells
 * whose ranks follow from counting: four corners, the rest of the border, then the interior.
 */
#include "visiting_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "plain_order.h"

namespace karven {
namespace {

using testing::plain_order;

TEST(VisitingOrder, RanksAreThePlainLoopsTurns)
{
    // The grids two cells wide or high have no interior, 3 x 3 has a single inner cell, and 5 x 9
    // has several.
    for (const auto &[rows, cols] : {std::pair{2, 2}, {2, 7}, {7, 2}, {3, 3}, {5, 9}}) {
        const std::vector<CellPosition> order = plain_order(rows, cols);
        for (std::size_t k = 0; k < order.size(); k++) {
            EXPECT_EQ(visiting_rank(order[k].row, order[k].col, rows, cols), k) << rows << " x " << cols;
            EXPECT_EQ(cell_at_rank(k, rows, cols), order[k]) << rows << " x " << cols << ", rank " << k;
        }
    }
}

TEST(VisitingOrder, RanksOfAWholeGridFarLargerThanMemory)
{
    const int n = 2'000'000'000; // rows and columns
    // Widened before multiplying: the border has 7,999,999,996 cells and the grid 4 * 10^18, both
    // beyond 32 bits.
    const std::uint64_t border = 4 * std::uint64_t{n - 1}, cells = std::uint64_t{n} * std::uint64_t{n};
    // The corners take ranks 0 to 3, then 2 * (n - 2) cells bring the last of the bottom row to
    // 3,999,999,999.
    const struct {
        CellPosition cell;
        std::uint64_t rank;
    } cases[] = {
        {{n - 1, n - 1}, 3},                                // the last corner
        {{n - 1, n - 2}, 4 + 2 * std::uint64_t{n - 2} - 1}, // the last of the bottom row
        {{n - 2, n - 1}, border - 1},                       // the last of the right column ends the border
        {{1, 1}, border},                                   // the interior follows it
        {{n - 2, n - 2}, cells - 1},                        // and its last cell is the last of all
    };
    for (const auto &c : cases) {
        EXPECT_EQ(visiting_rank(c.cell.row, c.cell.col, n, n), c.rank) << c.cell.row << ", " << c.cell.col;
        EXPECT_EQ(cell_at_rank(c.rank, n, n), c.cell) << c.rank;
    }
    EXPECT_EQ(cell_kind(n - 1, 5, n, n), CellKind::bottom);
    EXPECT_EQ(cell_kind(5, n - 1, n, n), CellKind::right);
}

// Each cell's list holds every neighbour it has in the grid, once.
TEST(VisitingOrder, EveryKindOfCellHasEachOfItsNeighboursOnce)
{
    for (const auto &[rows, cols] : {std::pair{2, 2}, {2, 5}, {5, 2}, {4, 6}})
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) {
                std::set<std::pair<int, int>> listed;
                for (const Offset n : neighbours_of(cell_kind(i, j, rows, cols))) {
                    EXPECT_TRUE(i + n.di >= 0 && i + n.di < rows && j + n.dj >= 0 && j + n.dj < cols);
                    listed.insert({i + n.di, j + n.dj});
                }
                std::set<std::pair<int, int>> around;
                for (int ni = std::max(0, i - 1); ni <= std::min(rows - 1, i + 1); ni++)
                    for (int nj = std::max(0, j - 1); nj <= std::min(cols - 1, j + 1); nj++)
                        if (ni != i || nj != j)
                            around.insert({ni, nj});
                EXPECT_EQ(listed, around) << "(" << i << ", " << j << ") of " << rows << " x " << cols;
                // The set hides repeats, so the sizes are compared too: a corner must list exactly
                // 3 cells, an inner cell 8.
                EXPECT_EQ(listed.size(), neighbours_of(cell_kind(i, j, rows, cols)).size());
            }
}

} // namespace
} // namespace karven
