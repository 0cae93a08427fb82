#include "census.h"

#include "parallel.h"

namespace karven {
namespace {

Extremes extremes(const Grid<double> &grid)
{
    return in_turn(over_row_runs<Extremes>(grid.rows(), grid.cells(), [&](int first, int last) {
        Extremes e{true, grid[first][0], grid[first][0], 0};
        for (int i = first; i < last; i++) {
            const double *row = grid[i];
            for (int j = 0; j < grid.cols(); j++)
                e.see_after_first(row[j]);
        }
        return e;
    }));
}

} // namespace

Extremes in_turn(const std::vector<Extremes> &runs)
{
    Extremes all;
    for (const Extremes &r : runs) {
        if (!r.any)
            continue;
        if (!all.any) {
            all.any = true;
            all.low = r.low;
            all.high = r.high;
            continue;
        }
        if (r.low < all.low)
            all.low = r.low;
        if (r.high > all.high)
            all.high = r.high;
    }
    for (const Extremes &r : runs)
        if (r.any && r.low == all.low)
            all.at_low += r.at_low;
    return all;
}

Census take_census(const Grid<double> &grid)
{
    const Extremes e = extremes(grid);
    return {e.low, e.high, e.at_low};
}

Range<double> range_of(const Grid<double> &grid)
{
    const Extremes e = extremes(grid);
    return {e.low, e.high};
}

} // namespace karven
