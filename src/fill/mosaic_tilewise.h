#pragma once
// A mosaic repaired tile by tile: each tile read, summarised and let go, the groups of pits that
// cross the tiles' edges joined and repaired together, then each tile read again, finished and
// written. Memory holds the tiles in flight and the join, never the mosaic; the result is the
// repair of the mosaic's whole grid, bit for bit.
#include "mosaic_repair.h"

namespace karven::fill {

// Runs work(k) for every tile of the plan, `parallel` at once, each given its share of the cores;
// `progress` hears the tiles done and the cells a second. The first failure ends the others' work
// as they come to their next tile, and is passed on.
void for_each_tile(const MosaicPlan &plan, unsigned parallel, const std::string &doing, const TileProgress &progress,
                   const std::function<void(std::size_t k, unsigned workers)> &work);

// Throws a std::runtime_error naming the file for a tile that cannot be read or written.
void repair_tile_by_tile(const MosaicPlan &plan, const TileProgress &progress, MosaicReports &r);

} // namespace karven::fill
