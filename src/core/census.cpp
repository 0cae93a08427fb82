#include "census.h"

#include "parallel.h"
#include "unit_conversion.h"

namespace karven {
namespace {

// The grid's extremes, its runs of rows scanned on every core and put together in the order of
// the rows. The rows come from row_of(i), which may first make them what they are to be.
template <class RowOf>
Extremes extremes(int rows, int cols, RowOf &&row_of)
{
    return in_turn(over_row_runs<Extremes>(rows, std::int64_t{rows} * cols, [&](int first, int last) {
        const double *first_row = row_of(first);
        Extremes e{true, first_row[0], first_row[0], 0};
        for (int i = first; i < last; i++) {
            const double *row = i == first ? first_row : row_of(i);
            for (int j = 0; j < cols; j++)
                e.see_after_first(row[j]);
        }
        return e;
    }));
}

Extremes extremes(const Grid<double> &grid)
{
    return extremes(grid.rows(), grid.cols(), [&](int i) { return grid[i]; });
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
    return census_of(extremes(grid));
}

Census scale_and_take_census(Grid<double> &grid, double factor)
{
    return census_of(extremes(grid.rows(), grid.cols(), [&](int i) {
        double *row = grid[i];
        for (int j = 0; j < grid.cols(); j++)
            row[j] = elevation_of(row[j], factor);
        return static_cast<const double *>(row);
    }));
}

Range<double> range_of(const Grid<double> &grid)
{
    const Extremes e = extremes(grid);
    return {e.low, e.high};
}

} // namespace karven
