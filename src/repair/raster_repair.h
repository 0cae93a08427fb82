#pragma once
// One raster repaired: whole where memory holds its grid, else a window at a time.
#include "tile_repair.h"

namespace karven {

// Repairs job.input into job.output, each input file opened once. Never throws: a failure is in
// the report, and leaves no output, nor anything of it, in place. The output's files and its
// picture take their places as one unit.
TileReport repair_tile(const TileJob &job, const TileProgress &progress = {}, const MemoryClaim &claim = {});

} // namespace karven
