#pragma once
// Extremes of a grid, taken from its first cell on so that they are the grid's true values.
#include <cstdint>
#include <vector>

#include "grid.h"

namespace karven {

struct Census {
    double min = 0.0;
    double max = 0.0;
    std::int64_t count_at_min = 0; // cells exactly equal to min
};

Census take_census(const Grid<double> &grid);

// Every cell made its elevation_of by `factor` (the metres of its unit) in place, and the census
// of the products, in the same pass: the census that take_census would then give.
Census scale_and_take_census(Grid<double> &grid, double factor);

template <class T>
struct Range {
    T min{};
    T max{};
};
using IntRange = Range<int>;

// The lowest and highest cell, from the first cell on.
Range<double> range_of(const Grid<double> &grid);

// The extremes of cells seen one after the other: the lowest and the highest, the first seen kept
// among equal ones (+0 before -0), and how many equal the lowest.
struct Extremes {
    bool any = false; // a cell was seen
    double low = 0.0;
    double high = 0.0;
    std::int64_t at_low = 0;

    void see(double v)
    {
        if (!any) {
            any = true;
            low = high = v;
            at_low = 1;
        } else {
            see_after_first(v);
        }
    }

    // For a scan that begins with the first cell as both extremes and at_low 0, and sees it again.
    void see_after_first(double v)
    {
        if (v < low) {
            low = v;
            at_low = 1;
        } else if (v == low) {
            at_low++;
        }
        if (v > high)
            high = v;
    }
};

// The extremes of runs of cells, in the order of the runs, that one scan over all of them finds:
// how a census taken on every core, a run of rows each, is put together.
Extremes in_turn(const std::vector<Extremes> &runs);

// The census of the cells whose extremes these are.
inline Census census_of(const Extremes &e) { return {e.low, e.high, e.at_low}; }

} // namespace karven
