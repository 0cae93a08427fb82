#pragma once
// A job's guide (--guide), read onto the cells of its input: the same ground, placed by the
// input's corner, cell size and coordinate system.
#include "grid.h"
#include "tile_repair.h"

namespace karven {

// The guide's cells on the input's grid of `rows` x `cols` cells of `pixel_size`, NaN where it has
// no value. Throws std::runtime_error naming the file: the input placed nowhere, or the guide
// refused (gdal::GuideRefused).
Grid<double> guide_on_input(const TileJob &job, const LoadedDem &dem, double pixel_size, int rows, int cols,
                            TileWarnings &warnings);

} // namespace karven
