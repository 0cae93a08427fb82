#pragma once
// Where a grid's edges lie. A header's or a geotransform's numbers may each be finite while the
// far edges, corner plus rows or columns times the cell size, overflow: such a grid is on no map.
#include <cmath>

namespace karven {

// Whether the grid of rows x cols square cells of `cell_size` whose lower-left corner is
// (x_min, y_min) has all four edges at finite coordinates.
inline bool edges_are_finite(double x_min, double y_min, double cell_size, int rows, int cols)
{
    return std::isfinite(x_min) && std::isfinite(y_min) && std::isfinite(cell_size) &&
           std::isfinite(x_min + cols * cell_size) && std::isfinite(y_min + rows * cell_size);
}

} // namespace karven
