#pragma once
// A mosaic repaired tile by tile, its tiles written back each under its own output with the VRT
// over them: the same values, passes and census as a run over the uncut grid.
#include <string>
#include <vector>

#include "mosaic_plan.h"
#include "tile_repair.h"

namespace karven::fill {

struct MosaicReports {
    std::vector<TileReport> tiles; // each tile's census and filling, within its window
    TileReport mosaic;             // the whole grid's; a failure's message is here
};

// The job of the mosaic's own report line: the tiles in, the VRT out.
TileJob mosaic_job(const MosaicPlan &plan);

MosaicReports repair_mosaic(const MosaicPlan &plan, const TileProgress &progress = {});

} // namespace karven::fill
