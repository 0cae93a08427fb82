#include "census.h"

#include "parallel.h"

namespace karven {
namespace {

// The lowest and highest cell of a run of rows, from its first cell on, and how many hold the
// lowest.
template <class T>
struct RunExtremes {
    T low{};
    T high{};
    std::int64_t at_low = 0;
};

template <bool count, class T>
RunExtremes<T> run_extremes(const Grid<T> &grid, int first, int last)
{
    RunExtremes<T> r{grid[first][0], grid[first][0], 0};
    for (int i = first; i < last; i++) {
        const T *row = grid[i];
        for (int j = 0; j < grid.cols(); j++) {
            const T v = row[j];
            if (v < r.low) {
                r.low = v;
                r.at_low = count;
            } else if (count && v == r.low) {
                r.at_low++;
            }
            if (v > r.high)
                r.high = v;
        }
    }
    return r;
}

// The grid's extremes, its runs of rows scanned on every core and taken in the order of the rows,
// so that among equal values the first cell's is kept, as one scan from the first cell on keeps it.
template <bool count, class T>
RunExtremes<T> extremes(const Grid<T> &grid)
{
    const auto runs = over_row_runs<RunExtremes<T>>(grid.rows(), grid.cells(), [&](int first, int last) {
        return run_extremes<count>(grid, first, last);
    });
    RunExtremes<T> all = runs[0];
    for (std::size_t k = 1; k < runs.size(); k++) {
        if (runs[k].low < all.low)
            all.low = runs[k].low;
        if (runs[k].high > all.high)
            all.high = runs[k].high;
    }
    all.at_low = 0;
    for (const RunExtremes<T> &r : runs)
        if (r.low == all.low)
            all.at_low += r.at_low;
    return all;
}

} // namespace

Census take_census(const Grid<double> &grid)
{
    const RunExtremes<double> e = extremes<true>(grid);
    return {e.low, e.high, e.at_low};
}

Range<double> range_of(const Grid<double> &grid)
{
    const RunExtremes<double> e = extremes<false>(grid);
    return {e.low, e.high};
}

} // namespace karven
