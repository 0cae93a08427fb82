#pragma once
// A mosaic repaired tile by tile: each tile read, summarised and let go, the groups of pits that
// cross the tiles' edges joined and repaired together, then each tile read again, finished and
// written. Memory holds the tiles in flight and the join, never the mosaic; the result is the
// repair of the mosaic's whole grid, bit for bit.
#include <functional>
#include <string>
#include <vector>

#include "mosaic_stages.h"

namespace karven::fill {

struct MosaicReports {
    std::vector<RepairReport> tiles; // each tile's census and filling, within its window
    RepairReport mosaic;             // the whole grid's; a failure's message is here
};

// What a tile of `job` in window `w` takes while it is read, summarised or finished: its grid,
// and its pits' passes and flags at most twice as much again.
std::uint64_t bytes_for_window(const RepairJob &job, const TileWindow &w);

// What the largest of the mosaic's tiles takes, as bytes_for_window counts it.
std::uint64_t largest_tile(const MosaicPlan &plan);

// How many of `tiles` tiles fit in memory at once, each `largest` bytes.
unsigned windows_at_once(std::size_t tiles, std::uint64_t largest);

// Whether the grids of every window fit beside `parallel` tiles of `largest` bytes in flight.
bool keeps_every_window(const std::vector<TileWindow> &windows, std::uint64_t largest, unsigned parallel);

// Runs work(k) for every window, `parallel` at once, each given its share of the cores;
// `progress` hears the tiles (or windows: `unit`) done and the cells a second. The first failure
// ends the others' work as they come to their next tile, and is passed on.
void for_each_window(const std::vector<TileWindow> &windows, unsigned parallel, RepairStep step,
                   const RepairProgress &progress, const std::function<void(std::size_t k, unsigned workers)> &work,
                   Counted unit = Counted::tiles);

// Throws a std::runtime_error naming the file for a tile that cannot be read or written.
// `report_text` words the report kept with the end of the mosaic.
void repair_tile_by_tile(const MosaicPlan &plan, const RepairProgress &progress, const ReportText &report_text,
                         MosaicReports &r);

} // namespace karven::fill
