#pragma once
// Many tiles repaired at once, each on its own: a tile that fails never stops the others. As many
// run together as the cores allow and as fit in the memory there is; a tile that ran out of memory
// beside others is tried again alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tile_repair.h"

namespace karven::fill {

// The bytes a tile of rows x cols needs while it is repaired, as its header or descriptor gives them.
std::uint64_t bytes_needed(const TileJob &job, int rows, int cols);

// "12 MiB": bytes in whole mebibytes, rounded up.
std::string mebibytes(std::uint64_t bytes);

// The memory this process may still take: what the system has available, within the limit of its
// control group and of its address space (ulimit -v).
std::uint64_t memory_available();

// What the tiles of a run may take together: memory_available(), less a fifth kept back for the
// program itself.
inline std::uint64_t memory_for_tiles() { return memory_available() / 10 * 8; }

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
