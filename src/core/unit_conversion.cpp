#include "unit_conversion.h"

#include "parallel.h"

namespace karven {

void apply_scale(Grid<double> &stored, double scale, double offset, std::optional<double> nodata)
{
    const bool voids = nodata.has_value();
    const double void_value = nodata.value_or(0.0);
    over_row_runs<int>(stored.rows(), stored.cells(), [&](int first, int last) {
        for (int i = first; i < last; i++) {
            double *row = stored[i];
            for (int j = 0; j < stored.cols(); j++) {
                const double v = row[j];
                row[j] = voids && v == void_value ? NAN : elevation_of(v, scale, offset);
            }
        }
        return 0;
    });
}

bool fits(double metres, double coef, CellLimits limits)
{
    const double value = to_unit_integer(metres, coef);
    return value >= limits.lowest && value <= limits.highest;
}

} // namespace karven
