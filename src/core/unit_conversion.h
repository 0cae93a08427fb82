#pragma once
// Integer units of rasters (metres, decimetres, centimetres, millimetres) to and from the metres of
// the working grid.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "grid.h"
#include "named_values.h"

namespace karven {

// Factor from a raster unit (0 metres ... 3 millimetres) to metres, and from metres to it.
inline constexpr double metres_per_unit[4] = {1.0, 0.1, 0.01, 0.001};
inline constexpr double units_per_metre[4] = {1.0, 10.0, 100.0, 1000.0};
inline const char *const unit_names[4] = {"meters", "decimeters", "centimeters", "millimeters"};
// The units by the names the front-ends take and list.
inline constexpr std::array<NamedValue<int>, 4> named_units{{{0, "m"}, {1, "dm"}, {2, "cm"}, {3, "mm"}}};

// The elevation of a raster's stored value: stored x scale, + offset when there is one (so that a
// -0 stays -0). The metres of an integer in a unit are those of the unit's factor,
// metres_per_unit, and no offset: every reader of a raster converts so.
inline double elevation_of(double stored, double scale, double offset = 0.0)
{
    return offset == 0.0 ? stored * scale : stored * scale + offset;
}

// Every cell of `stored` made its elevation_of, in place, on every core, as a GDAL band's scale
// and offset (or the unit of its integers) say; a cell equal to `nodata`, which is compared as
// stored, becomes NaN (a void). A grid that holds a raster's integers as doubles (exactly, as
// every int is a double) becomes metres with the factor of their unit.
void apply_scale(Grid<double> &stored, double scale, double offset, std::optional<double> nodata);

// The integer that a value in metres becomes in the unit of `coef`: the product itself when it is
// an integer but for the rounding of the multiplication (0.29 m x 100 is 28.999999999999996, which
// is 29 cm), else the product truncated toward zero (829.6 cm is 829, -0.5 is 0). The result is a
// whole number as a double, or not finite when the product is not. Inline and without a call
// to the maths library: the writers take it for every cell.
inline double to_unit_integer(double metres, double coef)
{
    const double product = metres * coef;
    const double magnitude = std::fabs(product);
    if (!(magnitude < 0x1p52))
        return product; // whole already, as every double this large is, or not finite
    // On the magnitude, without branches that the data decide: a mean of neighbours is seldom
    // whole in the unit, and half of the cells of a repaired grid may be such means.
    const double whole = static_cast<double>(static_cast<std::int64_t>(magnitude)); // truncated
    const double nearest = whole + (magnitude - whole >= 0.5 ? 1.0 : 0.0); // the difference is exact
    const double chosen = std::fabs(magnitude - nearest) <= 1e-12 * nearest ? nearest : whole;
    return std::copysign(chosen, product);
}

// The limits of an output cell type, and whether a value in the unit of `coef`, made an integer by
// to_unit_integer, lies within them. Infinite or nan products never fit.
struct CellLimits {
    double lowest;
    double highest;
};
inline constexpr CellLimits u8_limits{0.0, 255.0};
inline constexpr CellLimits i16_limits{-32768.0, 32767.0};
inline constexpr CellLimits u16_limits{0.0, 65535.0};
inline constexpr CellLimits i32_limits{-2147483648.0, 2147483647.0};
inline constexpr CellLimits u32_limits{0.0, 4294967295.0};
bool fits(double metres, double coef, CellLimits limits);

} // namespace karven
