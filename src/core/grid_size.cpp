#include "grid_size.h"

#include "errors.h"

namespace karven {

void require_fillable(int rows, int cols, const std::string &name)
{
    if (rows < 2 || cols < 2)
        throw FormatError(name + ": the DEM has " + std::to_string(rows) + " lines and " + std::to_string(cols) +
                          " columns; pits can be filled only in a DEM of at least 2 lines and 2 columns");
}

} // namespace karven
