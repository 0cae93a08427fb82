#pragma once
// One raster repaired: whole where memory holds its grid, else a window at a time.
#include "repair_job.h"

namespace karven {

// Repairs job.input into job.output, each input file opened once. Never throws: a failure is in
// the report, and leaves no output, nor anything of it, in place. The output's files and its
// picture take their places as one unit.
RepairReport repair_raster(const RepairJob &job, const RepairProgress &progress = {}, const MemoryClaim &claim = {});

} // namespace karven
