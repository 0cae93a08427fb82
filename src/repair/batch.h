#pragma once
// Many tiles repaired at once, each on its own: a tile that fails never stops the others. As many
// run together as the cores allow and as fit in the memory there is; a tile that ran out of memory
// beside others is tried again alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory_budget.h"
#include "raster_repair.h"

namespace karven::fill {

// Hears each tile's report as it ends (one at a time): the tile's index in `jobs`.
using TileDone = std::function<void(std::size_t index, const TileReport &report)>;

struct BatchSettings {
    unsigned parallel = 0; // tiles at once; 0: as many as cores and memory allow
    std::uint64_t memory = memory_for_tiles(); // the bytes the tiles may take together
    TileProgress progress; // in-place progress, given only while one tile runs at once
    // The repair of one tile: repair_tile, unless a test gives its own.
    std::function<TileReport(const TileJob &, const TileProgress &, const MemoryClaim &)> repair = repair_tile;
};

std::vector<TileReport> run_batch(const std::vector<TileJob> &jobs, const BatchSettings &settings,
                                  const TileDone &done = {});

} // namespace karven::fill
