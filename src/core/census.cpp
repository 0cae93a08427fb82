#include "census.h"

namespace karven {
namespace {

// The lowest and highest cell, row by row, from the first cell on.
template <class T>
Range<T> extremes(const Grid<T> &grid)
{
    T low = grid[0][0], high = grid[0][0];
    for (int i = 0; i < grid.rows(); i++)
        for (int j = 0; j < grid.cols(); j++) {
            const T v = grid[i][j];
            if (v < low)
                low = v;
            if (v > high)
                high = v;
        }
    return {low, high};
}

} // namespace

Census take_census(const Grid<double> &grid)
{
    Census c;
    const Range<double> r = extremes(grid);
    c.min = r.min;
    c.max = r.max;
    for (int i = 0; i < grid.rows(); i++)
        for (int j = 0; j < grid.cols(); j++)
            if (grid[i][j] == c.min)
                c.count_at_min++;
    return c;
}

Range<double> range_of(const Grid<double> &grid) { return extremes(grid); }

IntRange int_range(const Grid<int> &grid) { return extremes(grid); }

} // namespace karven
