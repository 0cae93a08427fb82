#pragma once
// The visiting order as the plain loop's pass takes the cells, written out in its own terms.
#include <vector>

#include "visiting_order.h"

namespace karven::testing {

// The cells of a grid of `rows` x `cols`, in the order of a pass.
inline std::vector<CellPosition> plain_order(int rows, int cols)
{
    std::vector<CellPosition> order = {{0, 0}, {0, cols - 1}, {rows - 1, 0}, {rows - 1, cols - 1}};
    for (int j = 1; j <= cols - 2; j++)
        order.push_back({0, j});
    for (int j = 1; j <= cols - 2; j++)
        order.push_back({rows - 1, j});
    for (int i = 1; i <= rows - 2; i++)
        order.push_back({i, 0});
    for (int i = 1; i <= rows - 2; i++)
        order.push_back({i, cols - 1});
    for (int i = 1; i <= rows - 2; i++)
        for (int j = 1; j <= cols - 2; j++)
            order.push_back({i, j});
    return order;
}

} // namespace karven::testing
