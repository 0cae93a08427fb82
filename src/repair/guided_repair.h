#pragma once
// A job's guide (--guide), read onto the cells of its input: the same ground, placed by the
// input's corner, cell size and coordinate system.
#include "grid.h"
#include "repair_job.h"

namespace karven {

// The guide's cells on the input's grid of `rows` x `cols` cells of `pixel_size`, NaN where it has
// no value. Throws std::runtime_error naming the file: the input placed nowhere, or the guide
// refused (gdal::GuideRefused).
Grid<double> guide_on_input(const RepairJob &job, const LoadedDem &dem, double pixel_size, int rows, int cols,
                            JobWarnings &warnings);

} // namespace karven
