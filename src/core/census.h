#pragma once
// Extremes of a grid, taken from its first cell on so that they are the grid's true values.
#include <cstdint>

#include "grid.h"

namespace karven {

struct Census {
    double min = 0.0;
    double max = 0.0;
    std::int64_t count_at_min = 0; // cells exactly equal to min
};

Census take_census(const Grid<double> &grid);

// Every cell multiplied by `factor` in place, and the census of the products, in the same pass:
// the census that take_census would then give.
Census scale_and_take_census(Grid<double> &grid, double factor);

template <class T>
struct Range {
    T min{};
    T max{};
};
using IntRange = Range<int>;

// The lowest and highest cell, from the first cell on.
Range<double> range_of(const Grid<double> &grid);
IntRange int_range(const Grid<int> &grid);

} // namespace karven
