/*
 * Turns a raster's integers into metres and metres back into integers of a unit. The conversions
 * to metres are plain products by a factor; the way back goes through to_unit_integer(), and
 * fits() must have accepted each cell before to_u16() or to_i32() casts it.
 */
#include "unit_conversion.h"

#include "parallel.h"

namespace karven {

void to_metres(const Grid<int> &raster, int unit, Grid<double> &metres)
{
    // The unit indexes a table of four, so it must be 0 to 3: a stored 1234 in unit 1 becomes
    // 123.4 m.
    const double factor = metres_per_unit[unit];
    for (int i = 0; i < raster.rows(); i++)
        for (int j = 0; j < raster.cols(); j++)
            metres[i][j] = static_cast<double>(raster[i][j]) * factor;
}

void scale_to_metres(Grid<double> &integers, int unit)
{
    const double factor = metres_per_unit[unit];
    over_row_runs<int>(integers.rows(), integers.cells(), [&](int first, int last) {
        for (int i = first; i < last; i++) {
            double *row = integers[i];
            for (int j = 0; j < integers.cols(); j++)
                row[j] *= factor;
        }
        // The result has no use here, but over_row_runs collects one from each run.
        return 0;
    });
}

void apply_scale(Grid<double> &stored, double scale, double offset, std::optional<double> nodata)
{
    const bool voids = nodata.has_value();
    const double void_value = nodata.value_or(0.0);
    over_row_runs<int>(stored.rows(), stored.cells(), [&](int first, int last) {
        for (int i = first; i < last; i++) {
            double *row = stored[i];
            for (int j = 0; j < stored.cols(); j++) {
                const double v = row[j];
                // The void is compared before scaling, on the stored value. A NaN nodata equals
                // nothing, yet NaN cells stay NaN through the product. Stored 1234 with scale 0.1
                // and offset -100 gives 23.4.
                row[j] = voids && v == void_value ? NAN : offset == 0.0 ? v * scale : v * scale + offset;
            }
        }
        return 0;
    });
}

bool fits(double metres, double coef, CellLimits limits)
{
    const double value = to_unit_integer(metres, coef);
    // A NaN fails both comparisons. The limits include their ends: 655.35 m in centimetres is
    // 65535 and fits 16 bits.
    return value >= limits.lowest && value <= limits.highest;
}

template <class T>
Grid<T> truncated_grid(const Grid<double> &metres, double coef)
{
    Grid<T> out(metres.rows(), metres.cols());
    // Converting a double outside the integer's range is undefined in C++, hence the need for
    // fits() beforehand.
    for (int i = 0; i < metres.rows(); i++)
        for (int j = 0; j < metres.cols(); j++)
            out[i][j] = static_cast<T>(static_cast<long long>(to_unit_integer(metres[i][j], coef)));
    return out;
}

Grid<unsigned short> to_u16(const Grid<double> &metres, double coef)
{
    return truncated_grid<unsigned short>(metres, coef);
}

Grid<int> to_i32(const Grid<double> &metres, double coef) { return truncated_grid<int>(metres, coef); }

} // namespace karven
