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

// The rows come from row_of(i), which may first make them what they are to be.
template <bool count, class T, class RowOf>
RunExtremes<T> run_extremes(int first, int last, int cols, RowOf &&row_of)
{
    const T *first_row = row_of(first);
    RunExtremes<T> r{first_row[0], first_row[0], 0};
    for (int i = first; i < last; i++) {
        const T *row = i == first ? first_row : row_of(i);
        for (int j = 0; j < cols; j++) {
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
template <bool count, class T, class RowOf>
RunExtremes<T> extremes(int rows, int cols, RowOf &&row_of)
{
    const auto runs = over_row_runs<RunExtremes<T>>(rows, std::int64_t{rows} * cols, [&](int first, int last) {
        return run_extremes<count, T>(first, last, cols, row_of);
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

template <bool count, class T>
RunExtremes<T> extremes(const Grid<T> &grid)
{
    return extremes<count, T>(grid.rows(), grid.cols(), [&](int i) { return grid[i]; });
}

} // namespace

Census take_census(const Grid<double> &grid)
{
    const RunExtremes<double> e = extremes<true>(grid);
    return {e.low, e.high, e.at_low};
}

Census scale_and_take_census(Grid<double> &grid, double factor)
{
    const RunExtremes<double> e = extremes<true, double>(grid.rows(), grid.cols(), [&](int i) {
        double *row = grid[i];
        for (int j = 0; j < grid.cols(); j++)
            row[j] *= factor;
        return static_cast<const double *>(row);
    });
    return {e.low, e.high, e.at_low};
}

Range<double> range_of(const Grid<double> &grid)
{
    const RunExtremes<double> e = extremes<false>(grid);
    return {e.low, e.high};
}

IntRange int_range(const Grid<int> &grid)
{
    const RunExtremes<int> e = extremes<false>(grid);
    return {e.low, e.high};
}

} // namespace karven
