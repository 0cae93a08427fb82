#pragma once
// One raster repaired a window at a time, for a raster larger than memory or cut as --tile-size
// asks: each window read and summarised alone, the groups of pits at the windows' edges joined
// and repaired together, then each band of windows finished and written, row after row, into the
// one output. Memory holds the windows in flight, the join and a band, never the grid; the output
// is the whole grid's repair, bit for bit, and its file the same bytes.
#include "repair_job.h"

namespace karven::fill {

// The least side of the windows a raster may be repaired in, and the side used when it is too
// large for memory.
inline constexpr int min_window_size = 16;
inline constexpr int default_window_size = 2048;

// Whether a job may be repaired so: a raster GDAL reads, written by GDAL, by the passes of means.
bool streams(const RepairJob &job);

// Repairs job.input into job.output in windows of job.window_size cells a side (when not given, a
// side that memory holds two bands of); throws a std::runtime_error naming the file, as
// repair_raster's steps do, and fills `report`. `claim`, when given, takes the share of a batch's
// memory that two bands of windows need, once the raster's size is known.
void repair_streamed(const RepairJob &job, const RepairProgress &progress, RepairReport &report,
                     const MemoryClaim &claim);

} // namespace karven::fill
