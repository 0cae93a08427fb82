#include "census.h"

namespace karven {

Census take_census(const Grid<double> &grid)
{
    Census c;
    c.min = c.max = grid[0][0];
    for (int i = 0; i < grid.rows(); i++)
        for (int j = 0; j < grid.cols(); j++) {
            const double v = grid[i][j];
            if (v < c.min)
                c.min = v;
            if (v > c.max)
                c.max = v;
        }
    for (int i = 0; i < grid.rows(); i++)
        for (int j = 0; j < grid.cols(); j++)
            if (grid[i][j] == c.min)
                c.count_at_min++;
    return c;
}

IntRange int_range(const Grid<int> &grid)
{
    IntRange r{grid[0][0], grid[0][0]};
    for (int i = 0; i < grid.rows(); i++)
        for (int j = 0; j < grid.cols(); j++) {
            const int v = grid[i][j];
            if (v < r.min)
                r.min = v;
            if (v > r.max)
                r.max = v;
        }
    return r;
}

} // namespace karven
